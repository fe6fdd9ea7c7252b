// The window as designed: caption, every control with its kind, caption or
// initial text, position and size at 120 ppi scaled to the screen's density,
// tab order and fonts; and the window without a registered server.

#include <gtest/gtest.h>

#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "example/Form2.h"
#include "example/FormLayout.h"
#include "example/QtMessageReporter.h"
#include "platform/MessageBox.h"
#include "tests/automation/TempRegistry.h"

namespace qmx::window {
namespace {

// Converts with the view's explicit length, so a view that is not null-terminated, such as the
// Name and Text fields of a control spec, converts without reading past its end.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Gives a label's or button's caption, an edit's text or the pane's contents; any other widget
// yields a marker string, so the text comparison reports it instead of matching an empty designed
// text.
QString TextOf(const QWidget* w) {
  if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (const auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (const auto* b = qobject_cast<const QPushButton*>(w)) return b->text();
  if (const auto* p = qobject_cast<const QPlainTextEdit*>(w)) return p->toPlainText();
  return QStringLiteral("<unknown kind>");
}

// The three label kinds all map to QLabel and differ only in alignment, which
// TabOrderFontsAndTheHiddenWarning checks for two of the labels.
bool KindMatches(const QWidget* w, ControlKind k) {
  switch (k) {
    case ControlKind::Label:
    case ControlKind::RightLabel:
    case ControlKind::CentredLabel:
      return qobject_cast<const QLabel*>(w) != nullptr;
    case ControlKind::Edit:
      return qobject_cast<const QLineEdit*>(w) != nullptr;
    case ControlKind::Button:
      return qobject_cast<const QPushButton*>(w) != nullptr;
    case ControlKind::Pane:
      return qobject_cast<const QPlainTextEdit*>(w) != nullptr;
  }
  // Reached only for a ControlKind value outside the listed cases.
  return false;
}

// Without a registered server: the window still opens, with its message.
class WindowWithoutServer : public testing::Test {
 protected:
  test::TempRegistry registry;  // empty: no class is registered
  // Collects the message boxes raised while the fixture lives; tests read them back through
  // Entries and count them.
  MessageRecorder boxes;
};

TEST_F(WindowWithoutServer, EveryControlWhereDesignedAtTheScreensDensity) {
  // 120 ppi is the density the layout is designed at, while 96 and 144 cover scaling down and
  // scaling up.
  for (const int ppi : {120, 96, 144}) {
    SCOPED_TRACE(ppi);
    TForm2 form(ppi);
    const auto scale = [ppi](int v) { return ScaleToScreen(v, ppi); };
    EXPECT_EQ(form.windowTitle(), QStringLiteral("QMX4800 Example"));
    EXPECT_EQ(form.size(), QSize(scale(819), scale(502)));
    for (const ControlSpec& c : kControls) {
      SCOPED_TRACE(std::string(c.Name));
      // Each spec's Name must equal the widget's objectName; because ASSERT returns from the test
      // body, the first missing control ends the whole test.
      const auto* w = form.findChild<QWidget*>(Q(c.Name));
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(KindMatches(w, c.Kind));
      EXPECT_EQ(TextOf(w), Q(c.Text));
      const QRect want(scale(c.Left), scale(c.Top), scale(c.Width), scale(c.Height));
      const QRect got = w->geometry();
      // Only Label and RightLabel get this tolerant check; a CentredLabel, like every other kind,
      // must match its scaled rectangle exactly.
      if (c.Kind == ControlKind::Label || c.Kind == ControlKind::RightLabel) {
        // Labels size themselves to their text: never smaller than designed,
        // growing away from the edge they are aligned to.
        EXPECT_EQ(got.top(), want.top());
        EXPECT_EQ(got.height(), want.height());
        EXPECT_GE(got.width(), want.width());
        if (c.Kind == ControlKind::RightLabel) {
          // QRect::right() is left + width - 1, so an equal right edge with a larger width means
          // the label grew to the left.
          EXPECT_EQ(got.right(), want.right());
        } else {
          EXPECT_EQ(got.left(), want.left());
        }
        // The label must be at least as wide as its own text in its own font, so no caption is
        // clipped.
        EXPECT_GE(got.width(), w->fontMetrics().horizontalAdvance(TextOf(w)));
      } else {
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST_F(WindowWithoutServer, TabOrderFontsAndTheHiddenWarning) {
  TForm2 form(96);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  // Controls with a negative Tab take no tab stop; the others, sorted by Tab, give the expected
  // order, and focusable[0] must be edLocalIP for the walk below to line up.
  std::vector<const ControlSpec*> focusable;
  for (const ControlSpec& c : kControls) {
    if (c.Tab >= 0) focusable.push_back(&c);
  }
  std::sort(focusable.begin(), focusable.end(),
            [](const ControlSpec* a, const ControlSpec* b) { return a->Tab < b->Tab; });
  // Tab from the first control visits the others in their order and comes round.
  QWidget* w = form.edLocalIP;
  EXPECT_EQ(QApplication::focusWidget(), form.edLocalIP);
  // Each step skips widgets without TabFocus and the form itself; i runs up to size(), so the last
  // step checks focusable[0] and therefore the wrap. With 5 stops, steps 1 to 4 expect stops 1 to
  // 4 and step 5 expects stop 0.
  for (std::size_t i = 1; i <= focusable.size(); ++i) {
    do {
      w = w->nextInFocusChain();
    } while ((w->focusPolicy() & Qt::TabFocus) == 0 || w == &form);
    EXPECT_EQ(w->objectName(), Q(focusable[i % focusable.size()]->Name)) << "tab stop " << i;
  }

  EXPECT_FALSE(form.lblWarning->isVisible());
  EXPECT_TRUE(form.lblWarning->font().bold());
  // Pixel sizes scale by 96/120: 15 becomes 12, and 14 becomes 11.2, which is expected as 11.
  EXPECT_EQ(form.lblWarning->font().pixelSize(), 12);  // 15 at 120 ppi
  EXPECT_EQ(form.lblWarning->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_TRUE((form.lblWarning->alignment() & Qt::AlignHCenter) != 0);
  EXPECT_TRUE((form.lblLocalIP->alignment() & Qt::AlignRight) != 0);
  EXPECT_EQ(form.btConnect->font().pixelSize(), 11);  // 14 at 120 ppi
  EXPECT_EQ(form.Memo1->font().pixelSize(), 12);      // 15 at 120 ppi
  EXPECT_TRUE(QFontInfo(form.Memo1->font()).fixedPitch());
  EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Family names are checked only where these font files exist; elsewhere font matching may pick
  // another family, so only the size and the fixed pitch are checked.
  if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))) {
    EXPECT_EQ(QFontInfo(form.btConnect->font()).family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(QFontInfo(form.lblWarning->font()).family(), QStringLiteral("Tahoma"));
  }
  if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/courier.ttf"))) {
    EXPECT_EQ(QFontInfo(form.Memo1->font()).family(), QStringLiteral("Courier"));
  }
}

TEST_F(WindowWithoutServer, SaysTheDriverIsNotInstalledAndItsButtonsDoNothing) {
  TForm2 form(96);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.Driver(), nullptr);
  const auto entries = boxes.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Kind, MsgKind::Error);
  EXPECT_EQ(entries[0].Buttons, MsgButtons::Ok);
  EXPECT_EQ(entries[0].Text, "QMX4800 driver is not installed.");

  // A sentinel text in the pane: clicking every push button must leave it, the single box, the
  // hidden warning and the edit defaults unchanged.
  form.Memo1->setPlainText(QStringLiteral("left alone"));
  for (QPushButton* b : form.findChildren<QPushButton*>()) {
    QTest::mouseClick(b, Qt::LeftButton);
  }
  EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("left alone"));
  EXPECT_EQ(boxes.Entries().size(), 1u);
  EXPECT_FALSE(form.lblWarning->isVisible());
  EXPECT_EQ(form.edHostIP->text(), Q(kDefaultHostIP));
  EXPECT_EQ(form.edDigOut0->text(), QStringLiteral("0"));
}

TEST(QtMessageReporter, ShowsAModalBoxOfTheKindTitledWithTheApplication) {
  QtMessageReporter reporter;
  struct Seen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
  };
  // The zero-delay timer is queued before the blocking call and fires inside the box's modal event
  // loop. It records what the box shows, then clicks the chosen button, which makes ShowMessageBox
  // return. The Seen variable outlives the timer because the call blocks until that click. An
  // ASSERT inside the lambda returns only from the lambda.
  const auto answerWith = [](Seen& ASeen, QMessageBox::StandardButton AButton) {
    QTimer::singleShot(0, [&ASeen, AButton] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      ASeen = {box->windowTitle(), box->text(), box->icon(),
               static_cast<int>(box->buttons().size())};
      box->button(AButton)->click();
    });
  };
  Seen error;
  answerWith(error, QMessageBox::Ok);
  EXPECT_EQ(ShowMessageBox(MsgKind::Error, MsgButtons::Ok, "QMX4800 driver is not installed."),
            MsgAnswer::Ok);
  EXPECT_EQ(error.title, QStringLiteral("TestQMX4800"));
  EXPECT_EQ(error.text, QStringLiteral("QMX4800 driver is not installed."));
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(error.buttons, 1);

  Seen info;
  answerWith(info, QMessageBox::Ok);
  EXPECT_EQ(ShowMessageBox(MsgKind::Information, MsgButtons::Ok, "Already connected."),
            MsgAnswer::Ok);
  EXPECT_EQ(info.icon, QMessageBox::Information);

  Seen question;
  answerWith(question, QMessageBox::Yes);
  // A carriage return in the message is expected to reach the box as a newline, and YesNo as two
  // buttons.
  EXPECT_EQ(ShowMessageBox(MsgKind::Question, MsgButtons::YesNo, "First line\rSecond line"),
            MsgAnswer::Yes);
  EXPECT_EQ(question.text, QStringLiteral("First line\nSecond line"));
  EXPECT_EQ(question.buttons, 2);
}

}  // namespace
}  // namespace qmx::window
