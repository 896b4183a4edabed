// Account protocol records from another process, read as the receivers read
// them, and the customer-service contact of a cloud document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin_support/account_records.h"
#include "plugin_support/service_contact.h"

using namespace tovu::account;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UserLogin login = RecordFrom<UserLogin>(ReceiveBuffer(data, size, kLoginAnswerBuffer));
  GetField(login.text);
  GetField(login.product);
  const TOVUShowInfo info = RecordFrom<TOVUShowInfo>(ReceiveBuffer(data, size, kShowInfoBuffer));
  GetField(info.user_id);
  const ClientPasswordRecord pw =
      RecordFrom<ClientPasswordRecord>(ReceiveBuffer(data, size, kClientPasswordBuffer));
  GetField(pw.password);
  GetField(pw.new_password);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ContactFromDocument(text, "login", "old");
  IsOpenableLink(text);
  return 0;
}
