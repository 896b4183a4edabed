/*
 * HTTP handlers of the service and the table that binds them to methods and address patterns.
 * Routes builds a list of method, pattern and handler, each handler holding a pointer to the
 * shared ServiceContext (store, limits, keys, folders) and whether the listener uses TLS;
 * RegisterRoutes hands the list to an httplib server. The handlers serve the cloud document and
 * packages shaped by a test overrides file read on each request, demo templates, feedback uploads,
 * signed statistics events, session-based account calls, the QR sign-in flow of page, confirm and
 * poll, and a password-protected admin page. Replies are compact UTF-8 JSON carrying code and msg,
 * or HTML.
 */
#include "service/routes.h"

#include "common/crypto.h"
#include "common/json_text.h"

#include <httplib.h>
#include <qrencode.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "service/cloud_doc.h"
#include "service/codec.h"
#include "service/template_archive.h"
#include "service/templates.h"

namespace tovu::service {
namespace {

namespace fs = std::filesystem;

// Whole seconds since the Unix epoch.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The clock of the sign-in tickets: the system's, moved on by the test
// overrides' "clock": {"advance_s": N} so tests see tickets expire at once.
int64_t TicketNow(const ServiceContext& ctx) {
  // The overrides file is read on every call, so a test can move the clock while the service runs.
  // Missing or malformed values fall back to the plain clock; advance_s 600 makes a ticket created
  // before it was set look 600 seconds older.
  const Json::Value overrides = LoadOverrides(ctx.overrides_path);
  if (!overrides.isObject()) return Now();
  const Json::Value& clock = overrides["clock"];
  if (!clock.isObject() || !clock["advance_s"].isIntegral()) return Now();
  return Now() + clock["advance_s"].asInt64();
}

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, v);
}

// Status defaults to 200; several handlers put their error code only in the JSON body and still
// send 200.
void SendJson(httplib::Response& res, const Json::Value& v, int status = 200) {
  res.status = status;
  res.set_content(Compact(v), "application/json; charset=utf-8");
}

Json::Value Reply(int code, const std::string& msg) {
  Json::Value v(Json::objectValue);
  v["code"] = code;
  v["msg"] = msg;
  return v;
}

std::string Base(const ServiceContext& ctx, const httplib::Request& req, bool tls) {
  if (!ctx.public_base.empty()) return ctx.public_base;
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = "127.0.0.1";
  return std::string(tls ? "https://" : "http://") + host;
}

// RFC 7231 date ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the locale.
std::string HttpDate(std::chrono::sys_seconds time) {
  // Days are indexed by c_encoding, which is 0 for Sunday; months by their number 1 to 12 minus
  // one.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  // The time of day is what remains after flooring to the day.
  const std::chrono::hh_mm_ss clock(time - day);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[std::chrono::weekday(day).c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// Zero and negative delays return at once.
void Delay(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reduces a client-supplied file name to a plain name that stays inside its
// folder.
std::string PlainFileName(const std::string& name) {
  // npos + 1 wraps to 0, so a name without slash or backslash is kept whole. Only the last segment
  // survives, and empty, dot and dot-dot become file: a/.. gives .., then file.
  std::string base = name.substr(name.find_last_of("/\\") + 1);
  if (base.empty() || base == "." || base == "..") return "file";
  return base;
}

// ---- cloud document and packages ------------------------------------------

void ServeCloudDocument(const ServiceContext& ctx, bool tls, const httplib::Request& req,
                        httplib::Response& res) {
  // The document is built fresh for each request, then the overrides may change it or replace the
  // reply.
  CloudDocOptions options;
  options.packages_dir = ctx.packages_dir;
  options.public_base = Base(ctx, req, tls);
  options.package_base = ctx.package_base;
  Json::Value overrides = LoadOverrides(ctx.overrides_path);
  ResponsePlan plan;
  Json::Value doc = ApplyInitOverrides(overrides, BuildCloudDocument(options), &plan);
  // Delay and status come from the plan; a raw body, when set, is sent as it stands in place of
  // the document.
  Delay(plan.delay_ms);
  res.status = plan.status;
  res.set_content(plan.raw_body ? *plan.raw_body : Compact(doc), "application/json; charset=utf-8");
}

void ServePackage(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Only the last path segment names the file, and the plan is looked up by that plain name.
  std::string name = PlainFileName(req.matches[1]);
  ResponsePlan plan = PackagePlan(LoadOverrides(ctx.overrides_path), name);
  // With cut_unless_range, a request carrying Range gets no cut, so a download cut once can be
  // resumed and completed.
  if (plan.cut_unless_range && req.has_header("Range")) plan.cut_at.reset();
  Delay(plan.delay_ms);
  if (!plan.redirect.empty()) {
    res.set_redirect(plan.redirect);
    return;
  }
  // A planned status other than 200 answers before the file is touched.
  if (plan.status != 200) {
    res.status = plan.status;
    res.set_content("package unavailable\n", "text/plain");
    return;
  }
  fs::path path = fs::path(ctx.packages_dir) / name;
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  // Only existing .zip files in the packages folder are served; file_size also fails for folders.
  if (ec || path.extension() != ".zip") {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  auto mtime = fs::last_write_time(path, ec);
  // Last-Modified is the file time converted to system time and cut to whole seconds.
  res.set_header("Last-Modified", HttpDate(std::chrono::floor<std::chrono::seconds>(
                                      std::chrono::file_clock::to_sys(mtime))));
  // The server applies Range headers to a sized content provider by asking
  // for the right offsets.
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  // Stream and stall flag live in shared pointers so they outlive this function inside the
  // provider, which runs once per chunk; the flag keeps the pause to one per response.
  auto stalled = std::make_shared<bool>(false);
  res.set_content_provider(
      static_cast<size_t>(size), "application/zip",
      [file, plan, stalled](size_t offset, size_t length, httplib::DataSink& sink) {
        // Test faults: a body cut short (the server then drops the
        // connection) or a pause in the middle.
        if (plan.cut_at) {
          // Past the cut, returning false ends the response early: with cut_at 1000, a chunk at
          // offset 800 asking for 500 bytes sends only 200, and the next call at 1000 stops.
          if (offset >= *plan.cut_at) return false;
          length = std::min<size_t>(length, *plan.cut_at - offset);
        }
        // The pause happens on the first chunk that starts at or beyond stall_at.
        if (plan.stall_ms > 0 && !*stalled && offset >= plan.stall_at) {
          *stalled = true;
          Delay(plan.stall_ms);
        }
        // Before the pause, chunks are trimmed to end at stall_at, so the next one starts exactly
        // there: stall_at 4096, offset 0 and length 65536 send 4096 bytes.
        if (plan.stall_ms > 0 && !*stalled && offset < plan.stall_at)
          length = std::min<size_t>(length, plan.stall_at - offset);
        // At most 64 KiB per call; the server asks again for the rest.
        std::vector<char> buf(std::min<size_t>(length, 1 << 16));
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(buf.data(), static_cast<std::streamsize>(buf.size()));
        std::streamsize got = file->gcount();
        // A read that yields nothing ends the response instead of sending an empty chunk.
        if (got <= 0) return false;
        return sink.write(buf.data(), static_cast<size_t>(got));
      });
}

// ---- templates --------------------------------------------------------------

Json::Value TemplateEntry(const DemoTemplate& t, const std::string& base) {
  Json::Value e(Json::objectValue);
  e["id"] = t.id;
  e["name"] = t.name;
  e["num"] = t.num;
  // The cover address is built from the base and the template id.
  e["cover"] = base + "/muban/img/" + std::to_string(t.id) + "/cover.png";
  return e;
}

void ServeTemplateList(const ServiceContext& ctx, bool tls, const httplib::Request& req,
                       httplib::Response& res) {
  std::string base = Base(ctx, req, tls);
  // Every demo template is listed; this route asks for no session.
  Json::Value v = Reply(200, "ok");
  v["data"]["list"] = Json::Value(Json::arrayValue);
  for (const DemoTemplate& t : DemoTemplates()) v["data"]["list"].append(TemplateEntry(t, base));
  SendJson(res, v);
}

void ServeTemplateDetail(const ServiceContext& ctx, bool tls, const httplib::Request& req,
                         httplib::Response& res) {
  std::string jwt = req.get_param_value("jwt");
  // The session is checked through the store; failures answer in JSON with data null and HTTP 200.
  if (jwt.empty() || !ctx.store->SessionUser(jwt)) {
    Json::Value v = Reply(401, "请先登录");
    v["data"] = Json::Value::null;
    SendJson(res, v);
    return;
  }
  // A missing or non-numeric id parses as 0.
  const DemoTemplate* t = FindTemplate(std::atoi(req.get_param_value("id").c_str()));
  if (!t) {
    Json::Value v = Reply(404, "模板不存在");
    v["data"] = Json::Value::null;
    SendJson(res, v);
    return;
  }
  std::string base = Base(ctx, req, tls);
  std::string folder = base + "/muban/img/" + std::to_string(t->id) + "/";
  Json::Value v = Reply(200, "ok");
  Json::Value& d = v["data"];
  d = TemplateEntry(*t, base);
  d["images"] = Json::Value(Json::arrayValue);
  // Image addresses run from detail1 to detailN, N being the template's image count.
  for (int i = 1; i <= t->images; ++i) d["images"].append(folder + "detail" + std::to_string(i) + ".png");
  d["downloadurl"] = base + "/muban/download/" + std::to_string(t->id);
  d["code"] = t->code;
  d["recommends"] = Json::Value(Json::arrayValue);
  // Recommends every other template.
  for (const DemoTemplate& other : DemoTemplates())
    if (other.id != t->id) d["recommends"].append(TemplateEntry(other, base));
  SendJson(res, v);
}

// The demo templates are public: no session is asked for. The hub's page
// fetches the file itself to show the progress, so any origin may read it
// (no credentials are involved).
void ServeTemplateDownload(const httplib::Request& req, httplib::Response& res) {
  // The pattern admits only digits, so atoi reads the whole match.
  const int id = std::atoi(req.matches[1].str().c_str());
  std::string archive = TemplateArchive(id);
  // The CORS headers go out with the 404 reply too.
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Expose-Headers", "Content-Disposition, Content-Length");
  if (archive.empty()) {
    res.status = 404;
    res.set_content("no such template\n", "text/plain; charset=utf-8");
    return;
  }
  // A plain fallback name for old clients, the real one in UTF-8 (RFC 6266).
  std::string encoded;
  static const char kHex[] = "0123456789ABCDEF";
  // Percent-encodes every byte but ASCII letters, digits and . - _ in upper-case hex; each byte of
  // a multi-byte UTF-8 character becomes its own %XX.
  for (unsigned char c : TemplateArchiveName(id)) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  // filename carries a plain ASCII fallback, filename* the encoded real name.
  res.set_header("Content-Disposition", "attachment; filename=\"template-" + std::to_string(id) +
                                            ".zip\"; filename*=UTF-8''" + encoded);
  res.set_content(std::move(archive), "application/zip");
}

// ---- feedback -----------------------------------------------------------------

void ReceiveFeedback(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Every value, text fields included, is read as a multipart part.
  if (!req.is_multipart_form_data()) {
    SendJson(res, Reply(400, "multipart form expected"), 400);
    return;
  }
  // A missing field becomes an empty string.
  auto field = [&](const char* name) {
    return req.has_file(name) ? req.get_file_value(name).content : std::string();
  };
  size_t pictures = 0;
  // Counts image1, image2 and so on up to the first missing number, so image3 without image2 is
  // ignored. Count and sizes are checked before anything is stored.
  while (req.has_file("image" + std::to_string(pictures + 1))) {
    // With max_pictures 3, a fourth part present makes pictures 4 and refuses the request.
    if (++pictures > ctx.limits.max_pictures) {
      SendJson(res, Reply(413, "too many pictures"), 413);
      return;
    }
    // Each part's size is checked against max_picture_bytes before the next one is counted.
    if (req.get_file_value("image" + std::to_string(pictures)).content.size() >
        ctx.limits.max_picture_bytes) {
      SendJson(res, Reply(413, "picture too large"), 413);
      return;
    }
  }
  int64_t id = ctx.store->AddFeedback(field("soft"), field("content"), field("phoneNo"));
  // 0 is the store's failure value.
  if (id == 0) {
    SendJson(res, Reply(500, "store failed"), 500);
    return;
  }
  // Pictures go below data_dir/feedback/ in a folder named after the new feedback id.
  fs::path folder = fs::path(ctx.data_dir) / "feedback" / std::to_string(id);
  std::error_code ec;
  // The folder is made only when there are pictures; a failure shows in ec, which stops the loop.
  if (pictures > 0) fs::create_directories(folder, ec);
  for (size_t i = 1; i <= pictures && !ec; ++i) {
    const auto& part = req.get_file_value("image" + std::to_string(i));
    // The number prefix keeps parts with the same file name apart: 1-a.png and 2-a.png.
    fs::path target = folder / (std::to_string(i) + "-" + PlainFileName(part.filename));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << part.content;
    out.close();
    // Only a picture that is really on disk is recorded and answered with 200.
    if (!out || !ctx.store->AddFeedbackFile(id, target.string()))
      ec = std::make_error_code(std::errc::io_error);
  }
  // Any failure deletes the feedback row, its file rows and the folder before answering 500.
  if (ec) {
    ctx.store->DeleteFeedback(id);
    fs::remove_all(folder, ec);
    SendJson(res, Reply(500, "cannot store the pictures"), 500);
    return;
  }
  SendJson(res, Reply(200, "ok"));
}

// ---- statistics ------------------------------------------------------------------

void ReceiveEvent(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Form values arrive percent-decoded: the body is GBK bytes.
  std::string data = req.get_param_value("data");
  std::string sign = req.get_param_value("sign");
  std::string time = req.get_param_value("time");
  // A body that does not convert from GBK, is not JSON or is not an object is refused with 400.
  std::optional<std::string> utf8 = GbkToUtf8(data);
  Json::Value body;
  if (!utf8 || !ParseJsonText(*utf8, &body) || !body.isObject()) {
    SendJson(res, Reply(400, "bad event body"), 400);
    return;
  }
  // Members of the wrong type are refused, never converted: a conversion
  // that fails would throw.
  for (const char* member : {"mac", "actype"}) {
    if (body.isMember(member) && !body[member].isString()) {
      SendJson(res, Reply(400, "bad event body"), 400);
      return;
    }
  }
  // A missing mac reads as an empty string.
  std::string mac = body["mac"].asString();
  // The signature is the hex MD5 of the mac in GBK, the time text exactly as sent and the salt;
  // the time is hashed before it is parsed, so its spelling counts.
  if (sign != Md5Hex(Utf8ToGbk(mac) + time + ctx.keys.stats_salt)) {
    SendJson(res, Reply(403, "bad signature"), 403);
    return;
  }
  StoredEvent e;
  // A non-numeric time that still matched the signature is stored as 0.
  e.time = std::atoll(time.c_str());
  e.mac = mac;
  e.actype = body["actype"].asString();
  // The stored body is the UTF-8 text, not the received GBK bytes.
  e.body = *utf8;
  // Answered 200 only once the event is committed; a full queue says so
  // rather than dropping it.
  const EventQueue::Outcome outcome = ctx.events ? ctx.events->Submit(e)
                                      : ctx.store->AddEvent(e) ? EventQueue::Outcome::kStored
                                                               : EventQueue::Outcome::kFailed;
  // With a queue, Submit decides; without one the store writes directly, and only stored or failed
  // can result.
  if (outcome == EventQueue::Outcome::kFull) {
    // Asks the client to try again after one second.
    res.set_header("Retry-After", "1");
    SendJson(res, Reply(503, "busy"), 503);
    return;
  }
  if (outcome == EventQueue::Outcome::kFailed) {
    SendJson(res, Reply(500, "store failed"), 500);
    return;
  }
  SendJson(res, Reply(200, "ok"));
}

// ---- account -------------------------------------------------------------------------

void Logout(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // An unknown, already ended or missing token answers 401 in the body, with HTTP 200.
  if (ctx.store->EndSession(req.get_param_value("jwt")))
    SendJson(res, Reply(200, "ok"));
  else
    SendJson(res, Reply(401, "invalid token"));
}

void UserInfo(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::optional<int64_t> uid = ctx.store->SessionUser(req.get_param_value("jwt"));
  // A session whose user cannot be read also counts as an invalid token.
  std::optional<User> user = uid ? ctx.store->UserById(*uid) : std::nullopt;
  if (!user) {
    SendJson(res, Reply(401, "invalid token"));
    return;
  }
  Json::Value v = Reply(200, "ok");
  v["data"]["id"] = static_cast<Json::Int64>(user->id);
  v["data"]["nickname"] = user->name;
  v["data"]["client_password"] = user->client_password;
  SendJson(res, v);
}

void SetClientPassword(const ServiceContext& ctx, const httplib::Request& req,
                       httplib::Response& res) {
  std::optional<int64_t> uid = ctx.store->SessionUser(req.get_param_value("jwt"));
  // The password is stored as sent, empty included; a failed update also answers invalid token.
  if (!uid || !ctx.store->SetClientPassword(*uid, req.get_param_value("password"))) {
    SendJson(res, Reply(401, "invalid token"));
    return;
  }
  SendJson(res, Reply(200, "ok"));
}

std::string QrSvg(const std::string& text) {
  // Version 0 lets the library pick the smallest symbol that fits at level M; a null result gives
  // an empty SVG.
  QRcode* qr = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (!qr) return {};
  // A four-module quiet zone on each side: width 25 gives a view box of 33.
  const int w = qr->width, border = 4, size = w + 2 * border;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(size) + " " + std::to_string(size) +
                    "\" width=\"200\" height=\"200\" shape-rendering=\"crispEdges\">"
                    "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // Each module whose low bit marks it dark becomes a 1 by 1 square, shifted by the border.
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x)
      if (qr->data[y * w + x] & 1)
        svg += "M" + std::to_string(x + border) + " " + std::to_string(y + border) + "h1v1h-1z";
  svg += "\"/></svg>";
  QRcode_free(qr);
  return svg;
}

void SignInPage(const ServiceContext& ctx, bool tls, const httplib::Request& req,
                httplib::Response& res) {
  // The machine number comes from the address and may be empty, since the pattern allows zero
  // characters.
  std::string mn = req.matches[1];
  std::string ticket = RandomToken();
  // The ticket is stored with the adjustable clock that confirm and poll also use.
  if (ticket.empty() || !ctx.store->AddTicket(ticket, mn, TicketNow(ctx))) {
    res.status = 500;
    return;
  }
  // The QR code and the local link both point at this confirm address.
  std::string confirm = Base(ctx, req, tls) + "/oauth/confirm/" + ticket;
  // The page polls every second until done, expired or a client-side deadline of
  // login_timeout_seconds, and retries after two seconds when a fetch fails; results go to window
  // functions only when they exist.
  std::string html = R"(<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width"><title>登录</title>
<style>body{font-family:sans-serif;text-align:center;margin:0;padding:24px;color:#333}
#qr svg{width:200px;height:200px}p{font-size:14px}a{color:#2f6fde}
@media (max-width:240px){body{padding:0;overflow:hidden}#qr svg{display:block;margin:0 auto;width:min(100vw,calc(100vh - 22px));height:min(100vw,calc(100vh - 22px))}
p{display:none}p#local{display:block;margin:0;font-size:12px;line-height:22px;white-space:nowrap}}</style></head><body>
<div id="qr">)" + QrSvg(confirm) +
                     R"(</div><p>微信扫码，关注公众号即可注册登录</p>
<p id="local"><a id="confirm" href=")" + HtmlEscape(confirm) +
                     R"(" target="_blank">在本机确认登录</a></p>
<script>
(function () {
  var ticket = ")" + ticket + R"(";
  var deadline = Date.now() + )" + std::to_string(ctx.limits.login_timeout_seconds * 1000) +
                     R"(;
  function call(name, arg) {
    if (typeof window[name] === "function") { try { window[name](arg); } catch (e) {} }
  }
  function poll() {
    fetch("/oauth/poll/" + ticket, {cache: "no-store"}).then(function (r) { return r.json(); })
      .then(function (v) {
        if (v.state === "done") { call("CheckLogonWX", v.result); return; }
        if (v.state === "expired" || Date.now() > deadline) { call("LogonTimeOut", v.result || ""); return; }
        setTimeout(poll, 1000);
      }).catch(function () { setTimeout(poll, 2000); });
  }
  // In the sign-in window a new window or leaving the page would stop the
  // poll: the link confirms in the background and the poll collects it.
  var link = document.getElementById("confirm");
  link.addEventListener("click", function (e) {
    e.preventDefault();
    fetch(link.href, {cache: "no-store"}).then(function (r) {
      link.textContent = r.ok ? "已确认，正在登录…" : "确认失败，请重试";
    }).catch(function () { link.textContent = "确认失败，请重试"; });
  });
  window.addEventListener("load", function () { call("OnCanShow", ""); poll(); });
})();
</script></body></html>)";
  res.set_content(html, "text/html; charset=utf-8");
}

void ConfirmSignIn(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Two random tokens joined; anything but 64 characters counts as a failed random source and is
  // never stored.
  std::string jwt = RandomToken() + RandomToken();
  // The default text covers kExpired.
  const char* outcome = "二维码已过期";
  // An empty or short token (the random source failed) must never become a session.
  const ConfirmOutcome confirmed =
      jwt.size() == 64 ? ctx.store->ConfirmTicket(req.matches[1], jwt, TicketNow(ctx),
                                                       ctx.limits.login_timeout_seconds)
                       : ConfirmOutcome::kError;
  switch (confirmed) {
    case ConfirmOutcome::kConfirmed: outcome = "登录成功"; break;
    case ConfirmOutcome::kAlreadyConfirmed: outcome = "已登录"; break;
    case ConfirmOutcome::kExpired: break;
    case ConfirmOutcome::kError:
      // Only an error changes the status; every other outcome answers 200 with its page.
      res.status = 500;
      outcome = "登录失败";
      break;
  }
  res.set_content(std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><h1>") +
                      outcome + "</h1></body></html>",
                  "text/html; charset=utf-8");
}

void PollSignIn(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Age is measured with the same clock as the ticket's creation.
  TicketPoll ticket = ctx.store->PollTicket(req.matches[1], TicketNow(ctx), ctx.limits.login_timeout_seconds);
  Json::Value v(Json::objectValue);
  // Done and expired results are sealed with the login page key before they reach the page;
  // waiting carries no result.
  if (ticket.state == TicketPoll::kDone) {
    Json::Value result(Json::objectValue);
    result["code"] = 200;
    result["data"]["jwt"] = ticket.jwt;
    result["data"]["id"] = static_cast<Json::Int64>(ticket.user_id);
    v["state"] = "done";
    v["result"] = SealLoginResult(ctx.keys.login_page, Compact(result));
  } else if (ticket.state == TicketPoll::kExpired) {
    Json::Value result(Json::objectValue);
    result["code"] = 408;
    result["data"] = Json::Value::null;
    v["state"] = "expired";
    v["result"] = SealLoginResult(ctx.keys.login_page, Compact(result));
  } else {
    v["state"] = "waiting";
  }
  SendJson(res, v);
}

// ---- admin ----------------------------------------------------------------------------

// Compares without an early exit, so the time taken tells nothing of where
// a guess went wrong.
bool SameSecret(const std::string& a, const std::string& b) {
  // Different lengths return at once, so timing shows only the length; an empty expected value
  // never matches.
  if (a.size() != b.size() || b.empty()) return false;
  unsigned char diff = 0;
  // ORs together each byte difference; any mismatch leaves diff non-zero.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool AdminAuthorized(const ServiceContext& ctx, const httplib::Request& req) {
  // With no admin password configured, nobody is let in.
  if (ctx.admin_password.empty()) return false;
  // The whole header is compared with the expected Basic value, so another user name, or another
  // spelling of the same credentials, fails.
  return SameSecret(req.get_header_value("Authorization"),
                    "Basic " + tovu::Base64Encode("admin:" + ctx.admin_password));
}

// An event's body as /admin shows it: the machine number alone signs its
// owner in on the demo sign-in page, so it is never shown.
std::string ShownEventBody(const std::string& body) {
  Json::Value v;
  if (!ParseJsonText(body, &v) || !v.isObject()) return "(unreadable)";
  // Only the top-level mac is hidden; the other members are shown re-serialized.
  if (v.isMember("mac")) v["mac"] = "<hidden>";
  return Compact(v);
}

void AdminPage(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (!AdminAuthorized(ctx, req)) {
    res.status = 401;
    // The challenge makes browsers ask for user and password.
    res.set_header("WWW-Authenticate", "Basic realm=\"tovu-service admin\", charset=\"UTF-8\"");
    res.set_content("password required (user admin, password in the service's service.ini)\n",
                    "text/plain; charset=utf-8");
    return;
  }
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tovu service</title>"
      "<style>body{font-family:sans-serif;margin:24px}td,th{border-bottom:1px solid #ddd;"
      "padding:4px 8px;text-align:left;vertical-align:top}table{border-collapse:collapse}"
      "</style></head><body><h1>Tovu web service</h1><h2>Usage events (" +
      std::to_string(ctx.store->CountEvents()) + ")</h2><table><tr><th>#</th><th>time</th>"
      "<th>actype</th><th>body</th></tr>";
  // The 50 newest events, then the 50 newest feedback entries; each stored text shown goes through
  // HtmlEscape.
  for (const StoredEvent& e : ctx.store->RecentEvents(50))
    html += "<tr><td>" + std::to_string(e.id) + "</td><td>" + std::to_string(e.time) +
            "</td><td>" + HtmlEscape(e.actype) + "</td><td><code>" + HtmlEscape(ShownEventBody(e.body)) +
            "</code></td></tr>";
  html += "</table><h2>Feedback</h2><table><tr><th>#</th><th>text</th><th>phone</th><th>files</th></tr>";
  for (const StoredFeedback& f : ctx.store->RecentFeedback(50))
    html += "<tr><td>" + std::to_string(f.id) + "</td><td>" + HtmlEscape(f.content) + "</td><td>" +
            HtmlEscape(f.phone) + "</td><td>" + std::to_string(f.files.size()) + "</td></tr>";
  // Users by number only: their names begin with their machine number.
  std::vector<User> users = ctx.store->Users(50);
  // The count is of the list returned, at most 50, not the total.
  html += "</table><h2>Users (" + std::to_string(users.size()) + " newest)</h2><p>";
  for (const User& u : users) html += "#" + std::to_string(u.id) + " ";
  html += "</p></body></html>";
  res.set_content(html, "text/html; charset=utf-8");
}

}  // namespace

std::vector<Route> Routes(ServiceContext& ctx, bool tls) {
  // Handlers keep a raw pointer, so ctx must outlive the routes and the server.
  ServiceContext* c = &ctx;
  std::vector<Route> routes;
  auto add = [&routes](const char* method, const char* pattern, RouteHandler handler) {
    routes.push_back({method, pattern, std::move(handler)});
  };
  // One handler serves both init addresses.
  auto doc = [c, tls](const httplib::Request& req, httplib::Response& res) {
    ServeCloudDocument(*c, tls, req, res);
  };
  add("GET", "/paypage/tovu/init.json", doc);
  add("GET", "/paypage/tovu/init_test.json", doc);
  add("GET", R"(/packages/([^/]+))", [c](const httplib::Request& req, httplib::Response& res) {
    ServePackage(*c, req, res);
  });
  add("POST", "/api/v2/tovu/muban/list", [c, tls](const httplib::Request& req, httplib::Response& res) {
    ServeTemplateList(*c, tls, req, res);
  });
  add("POST", "/api/v2/tovu/muban/detail", [c, tls](const httplib::Request& req, httplib::Response& res) {
    ServeTemplateDetail(*c, tls, req, res);
  });
  // Picture names are lower-case letters and digits only; an unknown picture answers 404 with no
  // body.
  add("GET", R"(/muban/img/(\d+)/([a-z0-9]+)\.svg)", [](const httplib::Request& req, httplib::Response& res) {
    std::string svg = TemplatePicture(std::atoi(req.matches[1].str().c_str()), req.matches[2]);
    if (svg.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(svg, "image/svg+xml");
  });
  add("GET", R"(/muban/img/(\d+)/([a-z0-9]+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
    std::string png = TemplatePicturePng(std::atoi(req.matches[1].str().c_str()), req.matches[2]);
    if (png.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(png, "image/png");
  });
  add("GET", R"(/muban/download/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    ServeTemplateDownload(req, res);
  });
  add("POST", "/api/soft/feedback", [c](const httplib::Request& req, httplib::Response& res) {
    ReceiveFeedback(*c, req, res);
  });
  add("POST", "/api/count/push", [c](const httplib::Request& req, httplib::Response& res) {
    ReceiveEvent(*c, req, res);
  });
  add("GET", "/api/client/logout", [c](const httplib::Request& req, httplib::Response& res) {
    Logout(*c, req, res);
  });
  add("GET", "/api/v2/client/userinfo", [c](const httplib::Request& req, httplib::Response& res) {
    UserInfo(*c, req, res);
  });
  add("GET", "/api/client/set-client-password", [c](const httplib::Request& req, httplib::Response& res) {
    SetClientPassword(*c, req, res);
  });
  // The segment may be empty and may hold any character but a slash.
  add("GET", R"(/oauth/goto/tovu/tovu/([^/]*))", [c, tls](const httplib::Request& req, httplib::Response& res) {
    SignInPage(*c, tls, req, res);
  });
  // Only lower-case hex tickets match confirm and poll; any other address falls through to the
  // server's not-found reply.
  add("GET", R"(/oauth/confirm/([0-9a-f]+))", [c](const httplib::Request& req, httplib::Response& res) {
    ConfirmSignIn(*c, req, res);
  });
  add("GET", R"(/oauth/poll/([0-9a-f]+))", [c](const httplib::Request& req, httplib::Response& res) {
    PollSignIn(*c, req, res);
  });
  add("GET", "/admin", [c](const httplib::Request& req, httplib::Response& res) { AdminPage(*c, req, res); });
  return routes;
}

// Every method other than GET is registered as POST.
void RegisterRoutes(httplib::Server& server, ServiceContext& ctx, bool tls) {
  for (Route& route : Routes(ctx, tls)) {
    if (std::string_view(route.method) == "GET")
      server.Get(route.pattern, std::move(route.handler));
    else
      server.Post(route.pattern, std::move(route.handler));
  }
}

}  // namespace tovu::service
