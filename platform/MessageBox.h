#pragma once
// The modal message box through which the item-file layer (and the example
// program) tell the user about a failure or ask a Yes/No question.
//
// Reports go to one process-wide reporter. By default that is standard error,
// which answers every question with No, the answer that changes nothing; the
// example program installs a window-system message box, tests a recorder.
//
// Texts are UTF-8 and keep the system's own wording; "\r" (a carriage return)
// separates lines, as in the texts of the system.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qmx {

enum class MsgKind : std::uint8_t { Error, Warning, Information, Question };
enum class MsgButtons : std::uint8_t { Ok, YesNo };
enum class MsgAnswer : std::uint8_t { Ok, Yes, No };

class IMessageReporter {
 public:
  virtual ~IMessageReporter() = default;
  // Shows the text and returns the button chosen: Ok for MsgButtons::Ok,
  // Yes or No for MsgButtons::YesNo.
  virtual MsgAnswer Report(MsgKind AKind, MsgButtons AButtons, std::string_view AText) = 0;
};

// Shows a message through the installed reporter and waits for the answer.
MsgAnswer ShowMessageBox(MsgKind AKind, MsgButtons AButtons, std::string_view AText);

// Installs a reporter for the whole process (nullptr: back to standard error) and
// returns the one it replaces (nullptr for the default). The reporter must outlive
// its installation.
IMessageReporter* SetMessageReporter(IMessageReporter* AReporter);

// Writes "<kind>: <text>" to standard error, carriage returns as line breaks;
// answers questions with No.
class StderrReporter final : public IMessageReporter {
 public:
  MsgAnswer Report(MsgKind AKind, MsgButtons AButtons, std::string_view AText) override;
};

// Records every report and answers questions with a preset answer. Installs itself
// for its lifetime and puts the previous reporter back afterwards.
class MessageRecorder final : public IMessageReporter {
 public:
  struct Entry {
    MsgKind Kind;
    MsgButtons Buttons;
    std::string Text;
  };

  explicit MessageRecorder(MsgAnswer AQuestionAnswer = MsgAnswer::No);
  ~MessageRecorder() override;
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  void SetQuestionAnswer(MsgAnswer AAnswer);
  std::vector<Entry> Entries() const;
  std::vector<std::string> Texts() const;
  void Clear();

  MsgAnswer Report(MsgKind AKind, MsgButtons AButtons, std::string_view AText) override;

 private:
  mutable std::mutex Lock;
  std::vector<Entry> Log;
  MsgAnswer QuestionAnswer;
  IMessageReporter* Previous;
};

}  // namespace qmx
