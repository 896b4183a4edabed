#include "plugin_support/account_records.h"

#include <gtest/gtest.h>

namespace tovu::account {
namespace {

// What a sign-in request's text looks like to the service: 120 bytes travel,
// the service reads them into a zero-filled 168-byte buffer.
std::string TextAsReceived(const std::string& text) {
  UserLogin request{};
  SetField(request.product, "tovu");
  SetField(request.text, text);
  const std::vector<unsigned char> wire = Transmit(request, kLoginRequestBytes);
  EXPECT_EQ(wire.size(), kLoginRequestBytes);
  return GetField(
      RecordFrom<UserLogin>(ReceiveBuffer(wire.data(), wire.size(), kLoginRequestBuffer)).text);
}

TEST(AccountRecordsTest, SignInTextTravelsUpTo78Bytes) {
  struct Case {
    const char* name;
    size_t length;
    size_t received;
  } cases[] = {
      {"empty", 0, 0},
      {"77 bytes arrive whole", 77, 77},
      {"78 bytes arrive without terminator", 78, 78},
      {"longer texts are cut to 78", 100, 78},
      {"the field's own limit", 200, 78},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text(c.length, 'a');
    EXPECT_EQ(TextAsReceived(text), text.substr(0, c.received));
  }
}

TEST(AccountRecordsTest, ReceiverCutsLongAndZeroFillsShortRecords) {
  const std::vector<unsigned char> big(6000, 0x41);
  std::vector<unsigned char> buffer = ReceiveBuffer(big.data(), big.size(), kShowInfoBuffer);
  ASSERT_EQ(buffer.size(), kShowInfoBuffer);
  // The user id field holds no terminator: it reads whole, never past it.
  EXPECT_EQ(GetField(RecordFrom<TOVUShowInfo>(buffer).user_id), std::string(20, 'A'));

  const unsigned char short_record[] = {1, 0, 0, 0, 1};
  buffer = ReceiveBuffer(short_record, sizeof short_record, kIsLoginAnswerBuffer);
  const IsLoginRecord r = RecordFrom<IsLoginRecord>(buffer);
  EXPECT_EQ(r.window, 1u);
  EXPECT_EQ(r.flag, 1);
  buffer = ReceiveBuffer(short_record, 2, kIsLoginAnswerBuffer);
  EXPECT_EQ(RecordFrom<IsLoginRecord>(buffer).flag, 0) << "missing bytes read as zero";
  EXPECT_EQ(ReceiveBuffer(nullptr, 50, 10), std::vector<unsigned char>(10, 0));
}

TEST(AccountRecordsTest, FieldsAreCutToLeaveTheTerminator) {
  char field[5];
  SetField(field, "abcdefgh");
  EXPECT_EQ(GetField(field), "abcd");
  SetField(field, "ab");
  EXPECT_EQ(std::string(field, 5), std::string("ab\0\0\0", 5));
}

}  // namespace
}  // namespace tovu::account
