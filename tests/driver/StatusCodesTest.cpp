/*
 * Checks the status code texts and table. StatusCodeText maps each known code to its message, and
 * any other code maps to "Unknow error". StatusCodeTable holds 24 entries with unique codes, from
 * ieNoError first to ecInvSFormat last, with ecThreadTmout just before it. FindStatusCode looks an
 * entry up by code and gives its help text.
 */
#include "driver/StatusCodes.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using qmx::StatusCodeText;

struct TextCase {
  std::int16_t code;
  const char* text;
};

// Codes 10, 100, -1 and 152 are not in the table; each must fall back to the shared unknown-code
// text.
TEST(StatusCodes, ErrorCodeToStringTexts) {
  const TextCase cases[] = {
      {0, "No error"},
      {1, "Acquisition buffer overrun"},
      {2, "Data acquisiton is off"},
      {4, "Host device is closed"},
      {5, "Not connected"},
      {9, "Data acquisition is finalized"},
      {103, "Inpput channel memory is full"},
      {105, "Invalid data acquisiton mode"},
      {106, "No channel is enabled"},
      {151, "Invalid sample format"},
      {204, "Winsock receive error"},
      {206, "No response from device"},
      {207, "Thread timeout"},
      {10, "Unknow error"},
      {100, "Unknow error"},
      {-1, "Unknow error"},
      {152, "Unknow error"},
  };
  // The streamed code names the failing case, since several cases expect the same text.
  for (const auto& c : cases) EXPECT_EQ(StatusCodeText(c.code), c.text) << "code " << c.code;
}

TEST(StatusCodes, TypeLibraryOrderPutsSampleFormatLast) {
  const auto table = qmx::StatusCodeTable();
  ASSERT_EQ(table.size(), 24u);
  EXPECT_EQ(table.front().Code, qmx::ieNoError);
  // The last two positions pin the table's order: the thread timeout comes second to last, after
  // the other codes, and the sample format entry comes after it.
  EXPECT_EQ(table[table.size() - 2].Code, qmx::ecThreadTmout);
  EXPECT_EQ(table.back().Code, qmx::ecInvSFormat);
  // The sample format entry is the only one whose help text is checked to be empty.
  EXPECT_TRUE(table.back().HelpText.empty());
  EXPECT_EQ(qmx::FindStatusCode(4)->HelpText, "Conecttion was closed by server");
  EXPECT_EQ(qmx::FindStatusCode(204)->HelpText, "Winsock revc error");
  std::set<int> codes;
  // set::insert returns false in .second when the code is already present, so any repeated code
  // fails here by name.
  for (const auto& s : table) EXPECT_TRUE(codes.insert(s.Code).second) << "duplicate " << s.Code;
}

}  // namespace
