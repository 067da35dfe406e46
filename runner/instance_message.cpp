/*
 * Turns an outcome of the start into what its message box shows: an icon by severity and a text in
 * two languages. Both functions switch over the same enum, so a new kind of message needs a case
 * in each.
 */
#include "runner/instance_message.h"

namespace qox::runner {

MessageIcon InstanceMessageIcon(InstanceMessage message) {
  switch (message) {
    case InstanceMessage::NotResponding:
    case InstanceMessage::NotTaken:
      return MessageIcon::Warning;
    case InstanceMessage::OtherSession:
      return MessageIcon::Information;
    case InstanceMessage::Failure:
      // Failure shares the last return with any value outside the enum, so every path gives an
      // icon.
      break;
  }
  return MessageIcon::Error;
}

std::u16string InstanceMessageText(InstanceMessage message, const std::u16string& reason) {
  // Both paragraphs stay empty for a value outside the enum, which leaves a box of two line
  // breaks.
  std::u16string russian;
  std::u16string english;
  switch (message) {
    case InstanceMessage::NotResponding:
      russian =
          u"Окно QOX не отвечает, ссылка не передана. Дождись ответа окна QOX и открой ссылку "
          u"ещё раз.";
      english =
          u"The QOX window is not responding; the link was not handed over. Wait for the QOX "
          u"window and open the link again.";
      break;
    case InstanceMessage::NotTaken:
      russian =
          u"QOX не принял ссылку: слишком много ожидающих ссылок или ссылка слишком длинная. "
          u"Открой её ещё раз из окна QOX.";
      english =
          u"QOX did not take the link: too many links waiting, or the link is too long. Open it "
          u"again from the QOX window.";
      break;
    case InstanceMessage::OtherSession:
      russian =
          u"QOX уже запущен в другом сеансе Windows этого пользователя (или ещё открывает окно). "
          u"Закрой его там или открой ссылку из его окна.";
      english =
          u"QOX is already running in another Windows session of this user (or is still opening "
          u"its window). Close it there, or open the link from its window.";
      break;
    case InstanceMessage::Failure:
      // The reason ends the sentence and the full stop is added here, so it must bring none of its
      // own. An empty reason would leave a colon followed by a stop.
      russian = u"QOX не может убедиться, что запущен в одном экземпляре, и не запустится: " +
                reason + u".";
      english = u"QOX cannot confirm it is the only instance and will not start: " + reason + u".";
      break;
  }
  return russian + u"\n\n" + english;
}

}  // namespace qox::runner
