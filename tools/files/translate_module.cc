// Text files translated by the translation service the deployment names
// ("[hosts] translate=" in deploy.ini). Without one the module says so and
// fails each file with that sentence.
//
// Wire: POST <translate>/translate, JSON {"text", "from", "to"}; the answer
// is JSON {"text": <translation>} with status 200; anything else is the
// service's error, shown as it says it ("error" field) or by its status.
#include <curl/curl.h>
#include <json/json.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "common/deploy_settings.h"
#include "tools/files/file_modules.h"
#include "tools/frame/job.h"
#include "tools/frame/safe_output.h"

namespace tovu::tools::files {

namespace {

// 1 << 20 is 1048576 bytes, the 1 MB of the size message; the check counts a byte-order mark too,
// since it runs before the mark is removed.
constexpr long long kMaxText = 1 << 20;  // a text file, not a book per request
constexpr char kNoService[] =
    "没有配置翻译服务：本机的 deploy.ini 中 [hosts] translate= 为空，翻译助手无法使用。"
    "请联系管理员配置翻译服务的地址。";

// The lead byte decides how many continuation bytes follow: 0xxxxxxx none, 110xxxxx one, 1110xxxx
// two, 11110xxx three; any other lead, or a NUL, fails. For C3 A9: C3 >> 5 is 6, so one extra; 0 +
// 1 is below the size 2, A9 >> 6 is 2, so i moves to 2 and the text passes. The + 1 on the right
// when extra is 0 keeps a lone ASCII byte from failing the bound.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    const size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (extra == 9 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += extra + 1;
  }
  return true;
}

// Returning the full count lets the transfer go on; libcurl treats a shorter return as an error.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A nonzero return makes libcurl abort the transfer, so a cancel takes effect during the request,
// not after it.
int Abort(void* job, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Job*>(job)->cancelled() ? 1 : 0;
}

ItemResult Translate(const DeploySettings& deploy, const std::string& host,
                     const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  std::ifstream in(input, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // A file that cannot be opened leaves the stream failed without eof, which is reported as
  // unreadable.
  if (!in.good() && !in.eof()) return ItemResult::Fail(ErrorKind::kUnreadable, "无法读取 " + input);
  if (text.size() > static_cast<size_t>(kMaxText))
    return ItemResult::Fail(ErrorKind::kBadInput, input + " 太大：每个文件最多 1 MB 文字");
  // A UTF-8 byte-order mark is dropped so it is not sent as text.
  if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
  if (!ValidUtf8(text)) return ItemResult::Fail(ErrorKind::kWrongType, input + " 不是UTF-8文本文件");

  Json::Value request;
  request["text"] = text;
  request["from"] = job.option("from");
  request["to"] = job.option("to");
  const std::string body = Json::writeString(Json::StreamWriterBuilder(), request);

  static std::once_flag curl_once;
  // curl_global_init is not thread-safe, so call_once runs it exactly once even when items run on
  // several threads.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return ItemResult::Fail(ErrorKind::kFailed, "网络组件无法启动");
  std::string answer;
  const std::string url = host + "/translate";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The length is given explicitly, so libcurl does not measure the body with strlen.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // Without NOSIGNAL, libcurl's timeouts may use signals, which is not usable on a worker thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(job.int_option("timeout")));
  // The transfer callback is called only when NOPROGRESS is 0.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Abort);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &job);
  if (!deploy.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, deploy.ca_file.c_str());
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status is read before cleanup frees the handle; it stays 0 when no answer arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Cancel is checked before rc, so an aborted transfer reads as cancelled rather than as a
  // connection failure.
  if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
  if (rc != CURLE_OK)
    return ItemResult::Fail(ErrorKind::kFailed, "无法连接翻译服务 " + host + "：" + curl_easy_strerror(rc));

  Json::Value reply;
  std::string parse_error;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // Requiring an object means the field lookups below are only made on an object.
  const bool parsed = reader->parse(answer.data(), answer.data() + answer.size(), &reply, &parse_error) &&
                      reply.isObject();
  // Any status but 200 is a refusal, shown with the service's error text when it gave one.
  if (status != 200) {
    std::string says = parsed && reply["error"].isString() ? reply["error"].asString() : std::string();
    return ItemResult::Fail(ErrorKind::kFailed, "翻译服务拒绝了请求（HTTP " + std::to_string(status) + "）" +
                                                    (says.empty() ? "" : "：" + says));
  }
  if (!parsed || !reply["text"].isString())
    return ItemResult::Fail(ErrorKind::kFailed, "翻译服务的回答无法识别");

  ItemResult failure;
  // NewOutput returns an empty path and fills failure when no output can be made.
  std::string temp = job.NewOutput(OutputStem(input, "翻译"), ".txt", &failure);
  if (temp.empty()) return failure;
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out << reply["text"].asString();
  out.close();
  // Closing first flushes, so a failed write is caught here and errno still explains it.
  if (!out) return WriteFailure(errno, job.out_folder());
  return ItemResult::Done();
}

}  // namespace

// Reads deploy.ini line by line: trailing CR and blanks and leading blanks are trimmed, ; and #
// lines skipped, and the current [group] is tracked.
std::string TranslateHost(const std::string& deploy_folder) {
  if (deploy_folder.empty()) return {};
  std::ifstream in(deploy_folder + "/deploy.ini");
  std::string group, line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos) continue;
    line = line.substr(lead);
    if (line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      group = line.substr(1, line.find(']') - 1);
      continue;
    }
    if (group != "hosts" || line.rfind("translate", 0) != 0) continue;
    size_t eq = line.find('=');
    // 9 is the length of translate, so only blanks may stand between the key and the equals sign;
    // translate_x= is skipped.
    if (eq == std::string::npos || line.find_first_not_of(" \t", 9) != eq) continue;
    std::string value = line.substr(eq + 1);
    size_t comment = value.find(" ;");
    if (comment != std::string::npos) value.resize(comment);
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '/')) value.pop_back();
    if (value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0) return value;
    return {};
  }
  return {};
}

ModuleSpec TranslateModule(const std::string& deploy_folder) {
  ModuleSpec m;
  m.id = "translate_assistant";
  m.action = "翻译";
  m.inputs = {InputKind::kAnyFile};
  m.options = {{"to", "译成", OptionType::kChoice, "zh", 0, 0, {"zh", "en", "ja", "ko", "fr", "de", "es", "ru"},
                {"中文", "英语", "日语", "韩语", "法语", "德语", "西班牙语", "俄语"}},
               {"from", "原文语言", OptionType::kChoice, "auto", 0, 0,
                {"auto", "zh", "en", "ja", "ko", "fr", "de", "es", "ru"},
                {"自动识别", "中文", "英语", "日语", "韩语", "法语", "德语", "西班牙语", "俄语"}},
               {"timeout", "超时（秒）", OptionType::kInteger, "60", 5, 600, {}}};
  const std::string host = TranslateHost(deploy_folder);
  // With no host the notice and every run carry the same sentence, and each file fails with it.
  if (host.empty()) {
    m.notice = kNoService;
    m.run = [](const std::vector<std::string>&, Job&) {
      return ItemResult::Fail(ErrorKind::kFailed, kNoService);
    };
    return m;
  }
  m.notice = "文本文件（UTF-8）发送到翻译服务 " + host + "，译文保存为“原名_翻译.txt”。";
  // The settings are loaded once when the module is built and copied into run with the host, so
  // each item uses the same CA file.
  const DeploySettings deploy = LoadDeploySettings(deploy_folder);
  m.run = [deploy, host](const std::vector<std::string>& inputs, Job& job) {
    return Translate(deploy, host, inputs, job);
  };
  return m;
}

}  // namespace tovu::tools::files
