#pragma once

#include <string>

namespace qox::runner {

// The runner's own message boxes.
enum class InstanceMessage { NotResponding, NotTaken, OtherSession, Failure };
enum class MessageIcon { Information, Warning, Error };

inline constexpr char16_t kMessageCaption[] = u"QOX";

MessageIcon InstanceMessageIcon(InstanceMessage message);

// The box text: the Russian paragraph, an empty line, the English paragraph. The failure box
// names the check's (English) reason in both paragraphs; the others ignore it.
std::u16string InstanceMessageText(InstanceMessage message, const std::u16string& reason = {});

}  // namespace qox::runner
