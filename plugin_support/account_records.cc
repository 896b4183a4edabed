#include "plugin_support/account_records.h"

#include <algorithm>

namespace tovu::account {

std::vector<unsigned char> ReceiveBuffer(const void* data, std::size_t size, std::size_t buffer) {
  std::vector<unsigned char> out(buffer, 0);
  if (data != nullptr) std::memcpy(out.data(), data, std::min(size, buffer));
  return out;
}

void SetField(char* field, std::size_t field_size, std::string_view gbk) {
  if (field_size == 0) return;
  const std::size_t n = std::min(gbk.size(), field_size - 1);
  std::memcpy(field, gbk.data(), n);
  std::memset(field + n, 0, field_size - n);
}

std::string GetField(const char* field, std::size_t field_size) {
  const char* end = static_cast<const char*>(std::memchr(field, 0, field_size));
  return std::string(field, end ? static_cast<std::size_t>(end - field) : field_size);
}

}  // namespace tovu::account
