/*
 * Builds a captioned line edit for a numeric code and styles it from the theme. The constructor
 * does all the setup; the length limit and the validator restrict what can be entered. The user's
 * edits go out through textEdited, while setText changes the content without that signal, so an
 * owner can write a value back without a loop.
 */
#include "app/features/account/code_field.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/theme/qox_theme.h"
#include "app/views/styled_label.h"

namespace qox::app {

namespace {

constexpr double kTextSize = 18;
constexpr int kFieldHeight = 52;

QString fieldSheet() {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  // The focused border is 1 px wider, so the padding drops from 14 to 13 px and the text keeps its
  // place. Only the disabled colour is written with its alpha.
  return QStringLiteral(
             "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 12px;"
             " padding: 0 14px; selection-background-color: %4; selection-color: %5; }"
             "QLineEdit:focus { border: 2px solid %4; padding: 0 13px; }"
             "QLineEdit:disabled { color: %6; }")
      .arg(c.surfaceContainerHighest.name(), c.onSurface.name(), c.outline.name(), c.primary.name(),
           c.onPrimary.name(), c.onSurfaceDisabled().name(QColor::HexArgb));
}

}  // namespace

CodeField::CodeField(const QString& label, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("code-field"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  _caption = new StyledLabel(
      label, qoxTextStyle(13, {.color = qoxTheme().colorScheme.onSurfaceMuted()}), this);
  _caption->setObjectName(QStringLiteral("code-field-caption"));
  _edit = new QLineEdit(this);
  _edit->setObjectName(QStringLiteral("code-field-edit"));
  _edit->setMaxLength(kMaxLength);
  // Digits only, also when pasted: the validator refuses any other character.
  _edit->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(kMaxLength)), _edit));
  _edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  _edit->setFont(qoxTextStyle(kTextSize).font());
  _edit->setFixedHeight(kFieldHeight);
  _edit->setStyleSheet(fieldSheet());
  _edit->setAccessibleName(label);
  _caption->setBuddy(_edit);
  column->addWidget(_caption);
  column->addWidget(_edit);
  connect(_edit, &QLineEdit::textEdited, this, &CodeField::textEdited);
}

void CodeField::setText(const QString& text) {
  // Setting equal text would still move the cursor to the end and clear the undo history.
  if (_edit->text() != text) _edit->setText(text);
}

}  // namespace qox::app
