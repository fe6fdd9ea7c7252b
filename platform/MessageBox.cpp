/*
 * Sends each message to one process-wide reporter held in an atomic pointer and falls back to a
 * StderrReporter made for the call when none is installed. MessageRecorder swaps itself in through
 * SetMessageReporter while it is built and puts the replaced reporter back when destroyed, so
 * nested recorders must be destroyed in the reverse order of their construction. Its log and its
 * preset answer sit behind one mutex, so reports may come from other threads while a test reads or
 * clears them.
 */
#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace qmx {
namespace {

std::atomic<IMessageReporter*> gReporter{nullptr};

// Gives the lower-case prefix of a standard-error line; the value after the switch is reached only
// for a value outside the four enumerators, such as one cast from an integer.
const char* KindName(MsgKind AKind) {
  switch (AKind) {
    case MsgKind::Error:
      return "error";
    case MsgKind::Warning:
      return "warning";
    case MsgKind::Information:
      return "information";
    case MsgKind::Question:
      return "question";
  }
  return "message";
}

}  // namespace

MsgAnswer ShowMessageBox(MsgKind AKind, MsgButtons AButtons, std::string_view AText) {
  // Pairs with the release exchange in SetMessageReporter: the reporter is fully
  // built before it becomes visible here.
  IMessageReporter* r = gReporter.load(std::memory_order_acquire);
  if (r != nullptr) return r->Report(AKind, AButtons, AText);
  // The fallback holds no state, so a fresh one per call shares nothing between threads.
  StderrReporter fallback;
  return fallback.Report(AKind, AButtons, AText);
}

IMessageReporter* SetMessageReporter(IMessageReporter* AReporter) {
  // Pairs with the acquire load in ShowMessageBox.
  return gReporter.exchange(AReporter, std::memory_order_acq_rel);
}

MsgAnswer StderrReporter::Report(MsgKind AKind, MsgButtons AButtons, std::string_view AText) {
  std::string line = KindName(AKind);
  line += ": ";
  // "a\rb" prints as two lines; every other byte, UTF-8 included, is copied unchanged.
  for (const char c : AText) line += c == '\r' ? '\n' : c;
  if (AButtons == MsgButtons::YesNo) line += " [answered No]";
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  return AButtons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
}

// Previous is the last member declared, so the lock and the log are built before the exchange
// makes this recorder visible to other threads.
MessageRecorder::MessageRecorder(MsgAnswer AQuestionAnswer)
    : QuestionAnswer(AQuestionAnswer), Previous(SetMessageReporter(this)) {}

MessageRecorder::~MessageRecorder() {
  // Restores the saved reporter whatever is installed now.
  SetMessageReporter(Previous);
}

void MessageRecorder::SetQuestionAnswer(MsgAnswer AAnswer) {
  std::lock_guard<std::mutex> g(Lock);
  QuestionAnswer = AAnswer;
}

std::vector<MessageRecorder::Entry> MessageRecorder::Entries() const {
  std::lock_guard<std::mutex> g(Lock);
  // A copy, so the caller reads it without holding the lock.
  return Log;
}

std::vector<std::string> MessageRecorder::Texts() const {
  std::lock_guard<std::mutex> g(Lock);
  std::vector<std::string> texts;
  texts.reserve(Log.size());
  for (const Entry& e : Log) texts.push_back(e.Text);
  return texts;
}

void MessageRecorder::Clear() {
  std::lock_guard<std::mutex> g(Lock);
  Log.clear();
}

MsgAnswer MessageRecorder::Report(MsgKind AKind, MsgButtons AButtons, std::string_view AText) {
  std::lock_guard<std::mutex> g(Lock);
  Log.push_back(Entry{AKind, AButtons, std::string(AText)});
  // The preset answer is read under the same lock, so a SetQuestionAnswer from another thread
  // applies from the next question on.
  return AButtons == MsgButtons::YesNo ? QuestionAnswer : MsgAnswer::Ok;
}

}  // namespace qmx
