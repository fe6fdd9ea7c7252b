/*
 * Shows the platform's message requests as modal Qt boxes. The constructor installs the object as
 * the reporter and keeps the one it replaced, and the destructor puts that one back, so several
 * instances must end in the reverse order of their creation. Report picks an icon for the kind,
 * turns the text into Qt lines and maps the clicked button back to an answer.
 */
#include "example/QtMessageReporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace qmx::window {

QtMessageReporter::QtMessageReporter() : previous_(SetMessageReporter(this)) {}

QtMessageReporter::~QtMessageReporter() {
  SetMessageReporter(previous_);
}

MsgAnswer QtMessageReporter::Report(MsgKind AKind, MsgButtons AButtons, std::string_view AText) {
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (AKind) {
    case MsgKind::Error:
      icon = QMessageBox::Critical;
      break;
    case MsgKind::Warning:
      icon = QMessageBox::Warning;
      break;
    case MsgKind::Information:
      icon = QMessageBox::Information;
      break;
    case MsgKind::Question:
      icon = QMessageBox::Question;
      break;
  }
  // "\r" separates the lines of the system's texts.
  QString text = QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const bool question = AButtons == MsgButtons::YesNo;
  QMessageBox box(icon, QApplication::applicationName(), text,
                  question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  QApplication::activeWindow());
  const int answer = box.exec();
  // A box without Yes and No has only OK, so the result of exec is not looked at.
  if (!question) return MsgAnswer::Ok;
  // Any result other than Yes, including a box closed without a click, counts as No.
  return answer == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
}

}  // namespace qmx::window
