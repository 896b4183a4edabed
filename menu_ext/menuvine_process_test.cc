// Menuvine.dll and menuvine.exe as an installation uses them: registration
// through regsvr32.exe and through the hub's "-t=regright", the menu and the
// click through menuvine.exe as processes, the Dolphin files through
// desktop-file-validate, and a click that starts the hub, which starts the
// tool (the demo tool under a tool's name). Run under Xvfb: the hub shows
// its window after registering.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <glib.h>
#include <rapidjson/document.h>

#include "common/deploy_settings.h"
#include "common/text.h"
#include "hub/core/settings_file.h"
#include "menu_ext/bridges.h"
#include "menu_ext/menuvine_api.h"
#include "menu_ext/registration.h"
#include "menu_ext/shell_ext.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/hermetic.h"

namespace tovu::menu_ext {
namespace {

namespace fs = std::filesystem;
using platform::JoinPath;
using platform::RegHive;

// code stays -1 when the program could not be started at all, so a check that expects 0, 1 or 2
// fails. out holds standard output only.
struct Output {
  int code = -1;
  std::string out;
};

// Runs |program| with |args| and collects its standard output.
Output RunProgram(const std::string& program, const std::vector<std::string>& args) {
  // The program path is also argv[0]. raw points into argv's strings, so argv must outlive the
  // spawn call, and g_spawn_sync needs the trailing null.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  Output result;
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Without a search-path flag, |program| must be a path. Standard error is not captured and goes
  // to the test's own output.
  if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                    &status, &error)) {
    g_clear_error(&error);
    return result;
  }
  result.out = out ? out : "";
  g_free(out);
  // The check is true only for a normal exit with status 0. Otherwise WEXITSTATUS gives the code,
  // for example 2 when menuvine.exe gets an unknown mode.
  result.code = g_spawn_check_wait_status(status, nullptr) ? 0 : WEXITSTATUS(status);
  return result;
}

class MenuvineProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is set before any program is started, so every child process inherits it.
    g_setenv("TOVU_DEMO_TOOL_EXIT_AFTER_MS", "50", TRUE);
    // These trees are cleared so that no test sees a registration left by an earlier one.
    platform::RegDeleteTree(RegHive::kClassesRoot, "CLSID");
    platform::RegDeleteTree(RegHive::kClassesRoot, "Directory");
    install_ = testing::MakeScratchDir("install");
    fs::copy_file(TOVU_MENUVINE_DLL, Path("Menuvine.dll"));
    testing::CopyExecutable(TOVU_MENUVINE_EXE, Path("menuvine.exe"));
    testing::CopyExecutable(TOVU_REGSVR32_EXE, Path("regsvr32.exe"));
    fs::copy(TOVU_ICON_DIR, Path("icon"), fs::copy_options::recursive);
    // The registration rows take the background-verb icon from the install folder itself as folder
    // + "logo.ico", not from icon/.
    fs::copy_file(Path("icon/logo.ico"), Path("logo.ico"));
    ASSERT_TRUE(platform::RegSetValue(RegHive::kCurrentUser, "Software\\TOVUINFO", "InstallPath",
                                      platform::RegValue::Sz(install_ + "/")));
    files_ = testing::MakeScratchDir("my files");
    // All four files hold the same PDF header, song.mp3 included, so the refusal for the mp3 can
    // rest only on its name.
    for (const char* name : {"a report.pdf", "second file.pdf", "third one.pdf", "song.mp3"})
      ASSERT_TRUE(testing::WriteFile(File(name), "%PDF-1.4\n"));
  }
  // Ends any hub still running from this install folder, so a hub started by a click does not
  // outlive the test.
  void TearDown() override { platform::TerminateProcessesIn(install_, "Velmora.exe", 500); }

  std::string Path(const std::string& name) const { return JoinPath(install_, name); }
  std::string File(const std::string& name) const { return JoinPath(files_, name); }
  // Runs the copy in the install folder, beside the copied Menuvine.dll that main loads from its
  // install folder.
  Output Menuvine(const std::vector<std::string>& args) { return RunProgram(Path("menuvine.exe"), args); }

  // The real hub with its stand-ins, and the demo tool as a PDF tool.
  void InstallHub() {
    // GTEST_SKIP here only returns from this helper, so each caller must check IsSkipped itself.
    if (std::string(TOVU_VELMORA).empty() || std::string(TOVU_DEMO_TOOL).empty())
      GTEST_SKIP() << "the hub or the demo tool is not built";
    testing::CopyExecutable(TOVU_VELMORA, Path("Velmora.exe"));
    testing::CopyExecutable(TOVU_REG_EXE, Path("reg.exe"));
    fs::copy_file(TOVU_NODE_DLL, Path("node.dll"));
    fs::copy_file(TOVU_RECORDING_TALLYX, Path("Tallyx.dll"));
    fs::copy_file(TOVU_RECORDING_PLEXINFO, Path("Plexinfo.dll"));
    DeploySettings settings;
    settings.launch_key = "MenuTestKey01234";
    ASSERT_TRUE(WriteDeploySettings(install_, settings));
    fs::create_directories(Path("pdf_tools"));
    testing::CopyExecutable(TOVU_DEMO_TOOL, Path("pdf_tools/Paginex.exe"));
    ASSERT_TRUE(hub::WriteInstallRecord(install_, u"pdf_tools"));
  }

  // A hub that records its arguments, one per line.
  void RecordingHub() {
    const std::string hub = Path("Velmora.exe");
    // The script writes its working folder and then each argument on its own line, then renames
    // the finished file. A reader that waits for .args therefore never sees it half written. Index
    // 0 is the working folder.
    ASSERT_TRUE(testing::WriteFile(
        hub, "#!/bin/sh\n{ printf '%s\\n' \"$PWD\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; "
             "done; } > \"" + hub + ".tmp\"\nmv \"" + hub + ".tmp\" \"" + hub + ".args\"\n"));
    // owner_all includes owner_exec, so the script can be started as the hub.
    fs::permissions(hub, fs::perms::owner_all);
  }
  std::vector<std::string> HubArgs() {
    const std::string path = Path("Velmora.exe.args");
    // WaitFor polls until the hub has written its arguments. When it times out, the result is
    // empty.
    if (!testing::WaitFor([&] { return fs::exists(path); })) return {};
    return testing::SplitLines(testing::ReadFile(path));
  }

  std::string install_;
  std::string files_;
};

TEST_F(MenuvineProcessTest, MenuAsJsonAndRefusedClicks) {
  // /s registers without showing any dialog. The menu tests rely on the rows and bridges this
  // writes.
  ASSERT_EQ(RunProgram(Path("regsvr32.exe"), {"/s", Path("Menuvine.dll")}).code, 0);
  const Output menu = Menuvine({"menu", File("a report.pdf"), File("song.mp3")});
  ASSERT_EQ(menu.code, 0);
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(menu.out.c_str()).HasParseError()) << menu.out;
  const auto& items = doc["items"];
  // Expected layout: a leading separator, then the PDF popup with its icon from icon/, its first
  // child with id 0, and "commands" listing the tool commands. "result" equals the number of
  // commands.
  ASSERT_GE(items.Size(), 3u) << menu.out;
  EXPECT_STREQ(items[0]["type"].GetString(), "separator");
  EXPECT_STREQ(items[1]["type"].GetString(), "popup");
  EXPECT_STREQ(items[1]["title"].GetString(), "PDF工具");
  EXPECT_EQ(std::string(items[1]["icon"].GetString()), Path("icon/pdf.ico"));
  const auto& first = items[1]["children"][0];
  EXPECT_STREQ(first["title"].GetString(), "PDF转Word");
  EXPECT_EQ(first["id"].GetInt(), 0);
  EXPECT_STREQ(doc["commands"][0].GetString(), "pdf2word");
  EXPECT_EQ(doc["result"].GetInt(), static_cast<int>(doc["commands"].Size()));

  // A folder first: no items.
  const Output folder = Menuvine({"menu", files_, File("a report.pdf")});
  EXPECT_NE(folder.out.find("\"items\":[]"), std::string::npos) << folder.out;

  RecordingHub();
  // "pdf2word" is not all digits, so ParseId fails and main treats it as a verb name through
  // invoke_verb, which refuses it.
  EXPECT_EQ(Menuvine({"invoke", "pdf2word", File("a report.pdf")}).code, 1) << "verb as text";
  EXPECT_EQ(Menuvine({"command", "nosuchtool", File("a report.pdf")}).code, 1);
  // An unknown mode gives usage code 2. This happens after the library has loaded, so a load
  // failure would show up here as 3 instead.
  EXPECT_EQ(Menuvine({"frobnicate"}).code, 2);
  // None of the refused calls above may start the hub, so the recording script must not have
  // written anything.
  EXPECT_FALSE(fs::exists(Path("Velmora.exe.args"))) << "nothing was started";
  EXPECT_EQ(Menuvine({"command", "pdfmerge", File("song.mp3")}).code, 1)
      << "not in the menu of an mp3";
  ASSERT_EQ(Menuvine({"command", "pdfmerge", File("a report.pdf")}).code, 0);
  // Index 2 because index 0 is the working folder, and something else comes before the -o=
  // argument.
  EXPECT_EQ(HubArgs()[2], "-o=pdfmerge");
}

TEST_F(MenuvineProcessTest, BackgroundVerbsStartTheHubInTheFolder) {
  ASSERT_EQ(RunProgram(Path("regsvr32.exe"), {"/s", Path("Menuvine.dll")}).code, 0);
  const Output list = Menuvine({"background"});
  ASSERT_EQ(list.code, 0);
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(list.out.c_str()).HasParseError()) << list.out;
  // With no VERB, main prints the background JSON array. It holds the two verbs from the
  // registration rows, the second with its icon at the install folder's logo.ico.
  ASSERT_EQ(doc.Size(), 2u);
  EXPECT_STREQ(doc[0]["name"].GetString(), "largefilemove");
  EXPECT_STREQ(doc[0]["title"].GetString(), "大文件搬家");
  EXPECT_EQ(std::string(doc[1]["icon"].GetString()), Path("logo.ico"));
  RecordingHub();
  // main prints a message only when run_background returns -1, but any nonzero result gives exit
  // code 1.
  EXPECT_EQ(Menuvine({"background", "nosuchverb", files_}).code, 1);
  ASSERT_EQ(Menuvine({"background", "clearup", files_}).code, 0);
  EXPECT_EQ(HubArgs(), (std::vector<std::string>{files_, "-o=c_clearup", "-t=dispatch"}));
}

// The few messages the user sees go to Tipbox.exe beside the library, and
// only when there is a display; the log and standard error always get them.
TEST_F(MenuvineProcessTest, ProblemsShowABoxOnlyWithADisplay) {
  const std::string box = Path("Tipbox.exe");
  ASSERT_TRUE(testing::WriteFile(
      box, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"" + box + ".tmp\"\n"
           "mv \"" + box + ".tmp\" \"" + box + ".args\"\n"));
  fs::permissions(box, fs::perms::owner_all);
  const std::string shown = box + ".args";
  const char* display = g_getenv("DISPLAY");
  // DISPLAY is saved so it can be restored after the loop; g_setenv changes this process's
  // environment for every later test.
  const std::string saved_display = display ? display : "";
  struct Case {
    const char* name;
    const char* display;
  };
  for (const Case& c : {Case{"no display", nullptr}, Case{"display", ":7"}}) {
    SCOPED_TRACE(c.name);
    fs::remove(shown);
    // WAYLAND_DISPLAY is cleared so that only DISPLAY decides whether a box is shown.
    g_unsetenv("WAYLAND_DISPLAY");
    if (c.display) {
      g_setenv("DISPLAY", c.display, TRUE);
    } else {
      g_unsetenv("DISPLAY");
    }
    // No Velmora.exe beside the library: registration says so and goes on
    // once the box is closed.
    EXPECT_EQ(RunProgram(Path("regsvr32.exe"), {"/s", Path("Menuvine.dll")}).code, 0);
    if (!c.display) {
      EXPECT_FALSE(fs::exists(shown));
      continue;
    }
    // The arguments already exist when regsvr32 has returned, which is what a registration that
    // waits for the box produces.
    ASSERT_TRUE(fs::exists(shown)) << "registration waits for the box";
    EXPECT_EQ(testing::ReadFile(shown),
              std::string("--caption=|") + kMissingHubText + "|");
    // A click whose hub cannot start: an error box, not waited for.
    fs::remove(shown);
    // The click still exits 0 even though its hub cannot start; the box comes later, so it is
    // waited for.
    EXPECT_EQ(Menuvine({"command", "pdfmerge", File("a report.pdf")}).code, 0);
    ASSERT_TRUE(testing::WaitFor([&] { return fs::exists(shown); }));
    const std::string text = testing::ReadFile(shown);
    // rfind at position 0 is a starts-with test: only the beginning of the text, up to the hub's
    // quoted path, is compared.
    EXPECT_EQ(text.rfind("--caption=Tips|--error|Error in CreateProcess (2): Is this command "
                         "correct?\r\n\"" + Path("Velmora.exe") + "\"", 0),
              0u)
        << text;
  }
  if (display) {
    g_setenv("DISPLAY", saved_display.c_str(), TRUE);
  } else {
    g_unsetenv("DISPLAY");
  }
}

// Loads the library into the test process and calls its exported entry points directly.
TEST_F(MenuvineProcessTest, ExportedEntryPoints) {
  int code = 0;
  void* lib = platform::LoadLibraryByPath(Path("Menuvine.dll"), &code);
  ASSERT_NE(lib, nullptr) << code;
  auto install = reinterpret_cast<decltype(&DllInstall)>(platform::LookupFunction(lib, "DllInstall"));
  auto can_unload =
      reinterpret_cast<decltype(&DllCanUnloadNow)>(platform::LookupFunction(lib, "DllCanUnloadNow"));
  auto get = reinterpret_cast<decltype(&DllGetClassObject)>(
      platform::LookupFunction(lib, "DllGetClassObject"));
  ASSERT_TRUE(install && can_unload && get);
  const std::string hive = platform::RegHiveFile(RegHive::kClassesRoot);
  const std::string before = testing::ReadFile(hive);
  // DllInstall succeeds when its first argument is 1, returns kENotImpl when it is 0, and in both
  // cases leaves the classes-root hive file byte for byte the same.
  EXPECT_EQ(install(1, u""), kSOk);
  EXPECT_EQ(install(0, u""), kENotImpl);
  EXPECT_EQ(testing::ReadFile(hive), before) << "DllInstall writes nothing";
  const MenuvineGuid other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  const MenuvineGuid factory_iid = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  MenuvineGuid clsid;
  // The class id is copied bytewise into a MenuvineGuid, so it is passed as the same type as
  // |other|.
  std::memcpy(&clsid, &kMenuvineClsid, sizeof(clsid));
  // out starts non-null, so the following check proves that a refused request clears it.
  void* out = &code;
  EXPECT_EQ(get(&other, &factory_iid, &out), kClassEClassNotAvailable);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(can_unload(), kSOk);
  ASSERT_EQ(get(&clsid, &factory_iid, &out), kSOk);
  // DllCanUnloadNow is kSOk before any factory exists, kSFalse while the factory from
  // DllGetClassObject is held, and kSOk again after Release.
  EXPECT_EQ(can_unload(), kSFalse) << "a live factory keeps the library";
  static_cast<IUnknownFace*>(out)->Release();
  EXPECT_EQ(can_unload(), kSOk);
}

TEST_F(MenuvineProcessTest, DolphinFilesPassTheValidator) {
  // Registration writes the service-menu files into the user data folder's kio/servicemenus. Each
  // file must pass desktop-file-validate with exit code 0 and no output at all, warnings included.
  const std::string validator = platform::FindProgram("desktop-file-validate");
  if (validator.empty()) GTEST_SKIP() << "desktop-file-validate is not installed";
  ASSERT_EQ(RunProgram(Path("regsvr32.exe"), {"/s", Path("Menuvine.dll")}).code, 0);
  const std::string folder = JoinPath(platform::UserDataFolder(), "kio/servicemenus");
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++count;
    const Output result = RunProgram(validator, {entry.path().string()});
    EXPECT_EQ(result.code, 0) << entry.path() << "\n" << result.out;
    EXPECT_EQ(result.out, "") << entry.path();
  }
  // There must be more than 20 files, so an empty or nearly empty folder does not pass by default.
  EXPECT_GT(count, 20);
}

TEST_F(MenuvineProcessTest, HubRegistersThenAClickStartsTheToolThroughTheHub) {
  InstallHub();
  if (IsSkipped()) return;
  // The real hub registers when started with -t=regright. The checks below show that it points
  // InprocServer32 at the library beside it and writes the Nautilus bridge.
  auto regright = platform::StartProgram(Path("Velmora.exe"), "-t=regright");
  ASSERT_TRUE(regright);
  ASSERT_EQ(regright->Wait(60000), 0);
  EXPECT_EQ(platform::RegQueryString(RegHive::kClassesRoot, SettingsKey(), "Path"),
            Path("Velmora.exe"));
  EXPECT_EQ(platform::RegQueryString(
                RegHive::kClassesRoot,
                std::string("CLSID\\") + kMenuvineClsidText + "\\InprocServer32", ""),
            Path("Menuvine.dll"))
      << "the library's own path";
  EXPECT_TRUE(fs::exists(
      JoinPath(platform::UserDataFolder(), "nautilus-python/extensions/menuvine_nautilus.py")));
  // The hub started for registration is ended here, so any hub process after this point was
  // started by the click.
  platform::TerminateProcessesIn(install_, "Velmora.exe", 500);

  const std::vector<std::string> picked = {File("a report.pdf"), File("second file.pdf"),
                                           File("third one.pdf")};
  // "0" is all digits, so main passes it through ParseId to invoke as menu id 0, with all three
  // paths.
  ASSERT_EQ(Menuvine({"invoke", "0", picked[0], picked[1], picked[2]}).code, 0);
  // Each path is followed by '?', the last one included, matching the list the tool logs twice.
  const std::string list = picked[0] + "?" + picked[1] + "?" + picked[2] + "?";
  const std::string log = Path("pdf_tools/demo-tool.log");
  ASSERT_TRUE(testing::WaitFor([&] { return !testing::ReadFile(log).empty(); }));
  EXPECT_EQ(testing::SplitLines(testing::ReadFile(log)),
            std::vector<std::string>{"Paginex.exe\t102201100\t" + list +
                                     "\t-f=102201100 -l=" + list});
}

}  // namespace
}  // namespace tovu::menu_ext
