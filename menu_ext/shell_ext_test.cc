// The extension object through its faces: class factory, settings,
// initialisation, menu building from the installation's description file,
// command strings, the icon handler and the command sent to the hub.
#include "menu_ext/shell_ext.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/file_list.h"
#include "menu_ext/registration.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/hermetic.h"

namespace tovu::menu_ext {
namespace {

namespace fs = std::filesystem;
using platform::JoinPath;
using platform::RegHive;
using platform::RegValue;

// A class id that differs from the extension's class; it is also used as an unknown interface id.
constexpr Guid kOtherClsid = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

// The PDF entry is a submenu holding two commands, and "Lock" applies to both .pdf and .txt. For a
// .pdf selection the commands resolve in the order pdf2word, pdfmerge.
constexpr char kMission[] = R"([
  {"title":"PDF","father":"root","order":1,"format":".pdf","upline":"true"},
  {"title":"ToWord","father":"PDF","order":1,"format":".pdf","command":"pdf2word"},
  {"title":"Merge","father":"PDF","order":2,"format":".pdf","command":"pdfmerge"},
  {"title":"Lock","father":"root","order":2,"format":".pdf .txt","command":"file_encryption"}
])";

// One extension object with its faces, released at the end of the scope.
class Object {
 public:
  // Goes through the factory as the shell would, then releases the factory at once; the object
  // stays alive through its own two references.
  Object() {
    void* factory_face = nullptr;
    EXPECT_EQ(GetClassObject(kMenuvineClsid, kIidClassFactory, &factory_face), kSOk);
    auto* factory = static_cast<IClassFactoryFace*>(factory_face);
    void* out = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, kIidContextMenu3, &out), kSOk);
    factory->Release();
    menu_ = static_cast<IContextMenuFace*>(out);
    void* init = nullptr;
    EXPECT_EQ(menu_->QueryInterface(kIidShellExtInit, &init), kSOk);
    init_ = static_cast<IShellExtInitFace*>(init);
    // This downcast is valid because ShellExt derives from IContextMenuFace and menu_ points at
    // that base.
    ext_ = static_cast<ShellExt*>(menu_);
  }
  // Releasing both references here brings the count to zero and deletes the object, which TearDown
  // checks through ObjectCounter.
  ~Object() {
    init_->Release();
    menu_->Release();
  }
  IContextMenuFace* menu() { return menu_; }
  IShellExtInitFace* init() { return init_; }
  ShellExt* ext() { return ext_; }

  HResult Init(const Selection& selection) { return init_->Initialize(&selection); }
  uint32_t Build(MenuModel* model) {
    // Ids may run from 0 to 100; the return value is the number of ids used, and 0 when nothing
    // was added.
    return static_cast<uint32_t>(menu_->QueryContextMenu(model, 0, 0, 100, 0));
  }

 private:
  IContextMenuFace* menu_ = nullptr;
  IShellExtInitFace* init_ = nullptr;
  ShellExt* ext_ = nullptr;
};

class ShellExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing the CLSID tree means each test starts without the settings key, so defaults apply
    // until a test writes values.
    platform::RegDeleteTree(RegHive::kClassesRoot, "CLSID");
    install_ = testing::MakeScratchDir("install");
    fs::create_directories(JoinPath(install_, "icon"));
    ASSERT_TRUE(testing::WriteFile(JoinPath(install_, "icon/Mission.json"), kMission));
    ASSERT_TRUE(platform::RegSetValue(RegHive::kCurrentUser, "Software\\TOVUINFO", "InstallPath",
                                      RegValue::Sz(install_ + "/")));
    files_ = testing::MakeScratchDir("files");
    // The names cover spaces, an upper-case extension and no extension; "folder.pdf" is a
    // directory with a .pdf name.
    for (const char* name : {"my doc.pdf", "b c.pdf", "notes.txt", "noext", "d e.PDF"})
      ASSERT_TRUE(testing::WriteFile(JoinPath(files_, name), "x"));
    fs::create_directories(JoinPath(files_, "folder.pdf"));
  }
  // Every object created during a test must have been released by its end.
  void TearDown() override { EXPECT_EQ(ObjectCounter().load(), 0) << "an object leaked"; }

  std::string File(const std::string& name) const { return JoinPath(files_, name); }

  // Settings as registration writes them, with a recording hub.
  void RegisterWithRecordingHub() {
    // Writes the settings rows that registration produces, including the Path to the hub and an
    // empty Custom value.
    for (const RegRow& row : RegistrationRows(install_ + "/", install_ + "/Menuvine.dll"))
      ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, row.key, row.name, row.value));
    const std::string hub = JoinPath(install_, "Velmora.exe");
    // The script writes each argument on its own line to a temporary file and then renames it, so
    // HubArgs never reads a half-written file.
    ASSERT_TRUE(testing::WriteFile(
        hub, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + hub +
                 ".args.tmp\"\nmv \"" + hub + ".args.tmp\" \"" + hub + ".args\"\n"));
    fs::permissions(hub, fs::perms::owner_all);
  }
  std::vector<std::string> HubArgs() {
    const std::string path = JoinPath(install_, "Velmora.exe.args");
    // The hub runs asynchronously. An empty result means it never wrote its file, and the file is
    // removed so the next case waits for fresh output.
    if (!testing::WaitFor([&] { return fs::exists(path); })) return {};
    auto lines = testing::SplitLines(testing::ReadFile(path));
    fs::remove(path);
    return lines;
  }

  std::string install_;
  std::string files_;
};

TEST_F(ShellExtTest, ClassObjectAndFaces) {
  // A non-null sentinel shows that a refused class id still clears the output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetClassObject(kOtherClsid, kIidClassFactory, &out), kClassEClassNotAvailable);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ObjectCounter().load(), 0);

  ASSERT_EQ(GetClassObject(kMenuvineClsid, kIidClassFactory, &out), kSOk);
  auto* factory = static_cast<IClassFactoryFace*>(out);
  // The factory itself counts as one live object.
  EXPECT_EQ(ObjectCounter().load(), 1);
  void* unused = nullptr;
  EXPECT_EQ(factory->QueryInterface(kIidShellExtInit, &unused), kENoInterface);
  EXPECT_EQ(factory->CreateInstance(factory, kIidUnknown, &unused), kClassENoAggregation);
  // Asking for the factory interface on a new extension object fails and must free that object at
  // once.
  EXPECT_EQ(factory->CreateInstance(nullptr, kIidClassFactory, &unused), kENoInterface);
  EXPECT_EQ(ObjectCounter().load(), 1) << "a refused interface frees the new object";
  EXPECT_EQ(factory->LockServer(true), kSOk);

  void* unknown = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kIidUnknown, &unknown), kSOk);
  EXPECT_EQ(ObjectCounter().load(), 2);
  auto* object = static_cast<IUnknownFace*>(unknown);
  struct Face {
    Guid iid;
    void* expected;
  };
  void* init = nullptr;
  void* menu = nullptr;
  ASSERT_EQ(object->QueryInterface(kIidShellExtInit, &init), kSOk);
  ASSERT_EQ(object->QueryInterface(kIidContextMenu, &menu), kSOk);
  // IShellExtInit and IUnknown share the same base subobject, so the pointers are equal.
  EXPECT_EQ(init, unknown);
  for (const Face& f : {Face{kIidContextMenu2, menu}, Face{kIidContextMenu3, menu},
                        Face{kIidUnknown, init}}) {
    void* face = nullptr;
    ASSERT_EQ(object->QueryInterface(f.iid, &face), kSOk);
    EXPECT_EQ(face, f.expected);
    static_cast<IUnknownFace*>(face)->Release();
  }
  void* persist = nullptr;
  EXPECT_EQ(object->QueryInterface(kIidPersistFile, &persist), kSOk);
  EXPECT_EQ(static_cast<IPersistFileFace*>(persist)->IsDirty(), kENotImpl);
  static_cast<IUnknownFace*>(persist)->Release();
  EXPECT_EQ(object->QueryInterface(kOtherClsid, &unused), kENoInterface);
  EXPECT_EQ(unused, nullptr);
  static_cast<IUnknownFace*>(init)->Release();
  static_cast<IUnknownFace*>(menu)->Release();
  factory->Release();
  // With the factory released, only the extension object is still counted.
  EXPECT_EQ(ObjectCounter().load(), 1);
  object->Release();
}

TEST_F(ShellExtTest, SettingsAreReadPerObject) {
  {
    Object o;
    EXPECT_TRUE(o.ext()->show_icons());
    EXPECT_FALSE(o.ext()->dynamic_icons());
    EXPECT_EQ(o.ext()->label_limit(), 25);
    EXPECT_FALSE(o.ext()->custom_icon());
  }
  const std::string key = SettingsKey();
  ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, key, "ShowIcon", RegValue::Dword(0)));
  // Any nonzero DWORD turns dynamic icons on.
  ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, key, "Dynamic", RegValue::Dword(2)));
  ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, key, "Maxtext", RegValue::Dword(3)));
  ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, key, "CustomIcon",
                                    RegValue::Sz("/icons/c.ico")));
  Object o;
  EXPECT_FALSE(o.ext()->show_icons());
  EXPECT_TRUE(o.ext()->dynamic_icons());
  EXPECT_EQ(o.ext()->label_limit(), 3);
  EXPECT_TRUE(o.ext()->custom_icon());
  EXPECT_EQ(o.ext()->icon_path(), "/icons/c.ico");
}

TEST_F(ShellExtTest, MenuForSelections) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    uint32_t ids;
    size_t top_items;
  };
  const Case cases[] = {
      {"pdf", {File("my doc.pdf"), File("notes.txt")}, 3, 3},
      {"capital extension", {File("d e.PDF")}, 3, 3},
      {"txt", {File("notes.txt"), File("my doc.pdf")}, 1, 1},
      {"folder first", {File("folder.pdf"), File("my doc.pdf")}, 0, 0},
      {"no extension", {File("noext"), File("my doc.pdf")}, 0, 0},
      {"missing first", {File("gone.pdf")}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object o;
    ASSERT_EQ(o.Init(c.files), kSOk);
    MenuModel model;
    EXPECT_EQ(o.Build(&model), c.ids);
    EXPECT_EQ(model.items.size(), c.top_items);
  }
  // Without a data object, an empty one, or an installation folder.
  Object o;
  MenuModel model;
  EXPECT_EQ(o.init()->Initialize(nullptr), kSOk);
  EXPECT_EQ(o.Build(&model), 0u);
  // An empty selection is refused, and the following build adds nothing.
  EXPECT_EQ(o.Init({}), kEInvalidArg);
  EXPECT_EQ(o.Build(&model), 0u);
  ASSERT_EQ(o.Init({File("my doc.pdf")}), kSOk);
  // An InstallPath of the wrong type counts as no installation, so no menu is built.
  ASSERT_TRUE(platform::RegSetValue(RegHive::kCurrentUser, "Software\\TOVUINFO", "InstallPath",
                                    RegValue::Dword(1)));
  EXPECT_EQ(o.Build(&model), 0u);
  EXPECT_TRUE(model.items.empty());
}

TEST_F(ShellExtTest, CommandStrings) {
  Object o;
  struct Case {
    uint32_t type;
    uint32_t size;
    HResult result;
    std::u16string text;
  };
  // A size of 5 keeps 4 characters and 0 keeps none. Verb requests are not implemented and must
  // leave the buffer untouched.
  const Case cases[] = {
      {kGcsHelpTextA, 64, kSOk, u" shell extension's help"},
      {kGcsHelpTextW, 64, kSOk, u" shell extension's help"},
      {kGcsHelpTextW, 5, kSOk, u" she"},
      {kGcsHelpTextA, 0, kSOk, u""},
      {kGcsVerbA, 64, kENotImpl, u"unchanged"},
      {kGcsVerbW, 64, kENotImpl, u"unchanged"},
  };
  for (const Case& c : cases) {
    std::u16string buffer = u"unchanged";
    EXPECT_EQ(o.menu()->GetCommandString(7, c.type, &buffer, c.size), c.result);
    EXPECT_EQ(buffer, c.text);
  }
  intptr_t result = 0;
  // Measure with a non-zero structure pointer reports the message as handled.
  EXPECT_EQ(o.menu()->HandleMenuMsg2(0x2C, 0, 1, &result), kSOk);
  EXPECT_EQ(result, 1);
  result = 0;
  EXPECT_EQ(o.menu()->HandleMenuMsg2(0x2B, 0, 0, &result), kSOk);
  EXPECT_EQ(result, 0) << "no draw item structure: the result stays";
}

TEST_F(ShellExtTest, IconHandlerLabelAndLocation) {
  const std::string key = SettingsKey();
  // A label limit of 3 cuts the extension to three characters.
  ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, key, "Maxtext", RegValue::Dword(3)));
  {
    Object o;  // dynamic icons off: the module's own path
    EXPECT_EQ(o.ext()->Load("/x/archive.tar.gzip", 0), kSOk);
    EXPECT_EQ(o.ext()->label(), "GZI");
    std::string buffer;
    int index = -1;
    uint32_t flags = 99;
    // Flags start at 99 to show that the call resets them.
    EXPECT_EQ(o.ext()->GetIconLocation(0, &buffer, 260, &index, &flags), kSOk);
    EXPECT_EQ(buffer, ModulePath());
    EXPECT_EQ(flags, 0u);
  }
  ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, key, "Dynamic", RegValue::Dword(1)));
  Object o;
  o.ext()->Load("/x/a.pdf", 0);
  std::string buffer;
  int index = -1;
  uint32_t flags = 0;
  EXPECT_EQ(o.ext()->GetIconLocation(0, &buffer, 260, &index, &flags), kSOk);
  EXPECT_EQ(buffer, "NppShellIconPDF");
  EXPECT_EQ(index, 0);
  EXPECT_EQ(flags, kGilNotFilename);
  // A buffer size of 6 keeps the first 5 characters of the dynamic name.
  EXPECT_EQ(o.ext()->GetIconLocation(0, &buffer, 6, &index, &flags), kSOk);
  EXPECT_EQ(buffer, "NppSh");
  // Asking for the default icon bypasses the dynamic name even when a label exists.
  EXPECT_EQ(o.ext()->GetIconLocation(kGilDefaultIcon, &buffer, 260, &index, &flags), kSOk);
  EXPECT_EQ(buffer, ModulePath());
}

// Extract: the object's icon at both sizes, the label drawn on the large one
// only when dynamic icons are on; an icon that cannot be read gives S_FALSE
// and no surfaces (the library's own icon is not beside the test program).
TEST_F(ShellExtTest, IconHandlerExtractsAndLabelsTheLargeIcon) {
  auto extract = [](bool dynamic, const std::string& icon, cairo_surface_t** large,
                    cairo_surface_t** small) {
    const std::string k = SettingsKey();
    EXPECT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, k, "Dynamic",
                                      RegValue::Dword(dynamic ? 1 : 0)));
    EXPECT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, k, "CustomIcon", RegValue::Sz(icon)));
    Object o;
    o.ext()->Load("/x/a.pdf", 0);
    // Sizes ask for a 48-pixel large icon and a 16-pixel small one.
    return o.ext()->Extract("", 0, large, small, 48u | (16u << 16));
  };
  // Reads one ARGB32 word after a flush, so alpha sits in the top byte.
  auto pixel = [](cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                             y * cairo_image_surface_get_stride(s))[x];
  };
  const std::string icon = std::string(TOVU_ICON_DIR) + "/pdf.ico";
  cairo_surface_t *plain = nullptr, *plain_small = nullptr;
  cairo_surface_t *labelled = nullptr, *labelled_small = nullptr;
  ASSERT_EQ(extract(false, icon, &plain, &plain_small), kSOk);
  ASSERT_EQ(extract(true, icon, &labelled, &labelled_small), kSOk);
  ASSERT_TRUE(plain && plain_small && labelled && labelled_small);
  EXPECT_EQ(cairo_image_surface_get_width(plain), 48);
  EXPECT_EQ(cairo_image_surface_get_width(plain_small), 16);
  EXPECT_EQ(cairo_image_surface_get_format(labelled), CAIRO_FORMAT_ARGB32);
  EXPECT_NE(pixel(plain, 24, 24) >> 24, 0u) << "the icon itself was loaded";
  EXPECT_EQ(pixel(plain, 0, 0), pixel(labelled, 0, 0)) << "the upper left stays the icon";
  int changed = 0;
  // The compared region is the lower right of the 48-pixel icon, x 24-47 and y 32-47, where the
  // label is expected.
  for (int y = 32; y < 48; ++y)
    for (int x = 24; x < 48; ++x) changed += pixel(plain, x, y) != pixel(labelled, x, y);
  EXPECT_GT(changed, 40) << "the label box sits in the lower right";
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(pixel(plain_small, x, y), pixel(labelled_small, x, y)) << "small icons stay plain";
  for (cairo_surface_t* s : {plain, plain_small, labelled, labelled_small}) cairo_surface_destroy(s);

  // Sentinels show that Extract nulls both outputs and never destroys what it was given.
  cairo_surface_t* large = reinterpret_cast<cairo_surface_t*>(1);
  cairo_surface_t* small = reinterpret_cast<cairo_surface_t*>(1);
  // Both the object's icon and the fallback icon are missing here, so neither size loads.
  EXPECT_EQ(extract(true, install_ + "/missing.ico", &large, &small), kSFalse);
  EXPECT_EQ(large, nullptr);
  EXPECT_EQ(small, nullptr);
}

TEST(DispatchLineTest, PiecesInOrder) {
  const Selection three = {"/home/u/my files/a b.pdf", "/home/u/c d.pdf", "/tmp/e f.pdf"};
  const std::string empty;
  const std::string custom = "-x=1 -y";
  // An empty Custom leaves two spaces. The -o argument is not quoted without spaces, while the
  // list is always quoted and every path ends with '?'.
  EXPECT_EQ(BuildDispatchCommandLine("/opt/Tovu Soft/Velmora.exe", &empty, "pdf2word", three),
            "\"/opt/Tovu Soft/Velmora.exe\"  -t=dispatch -o=pdf2word "
            "\"-l=/home/u/my files/a b.pdf?/home/u/c d.pdf?/tmp/e f.pdf?\"");
  EXPECT_EQ(BuildDispatchCommandLine("/h/Velmora.exe", &custom, "default", {"/a.pdf"}),
            "\"/h/Velmora.exe\" -x=1 -y -t=dispatch -o=default \"-l=/a.pdf?\"");
  EXPECT_EQ(BuildDispatchCommandLine("/h/Velmora.exe", nullptr, "c", {"/a.pdf"}),
            "\"/h/Velmora.exe\" -t=dispatch -o=c \"-l=/a.pdf?\"");
}

TEST(DispatchLineTest, FileNamesCannotAddArguments) {
  // Embedded quotes, doubled backslashes and a trailing backslash must not split the list into
  // more arguments.
  const Selection hostile = {"/d/x\" -t=regright \"y.pdf", "/d/back\\\\\"z.pdf", "/d/end\\"};
  const std::string line = BuildDispatchCommandLine("/h/Velmora.exe", nullptr, "c", hostile);
  const std::vector<std::string> args = platform::SplitCommandLine(line);
  // Four arguments are expected: program, -t, -o and -l.
  ASSERT_EQ(args.size(), 4u) << line;
  EXPECT_EQ(args[3], "-l=/d/x\" -t=regright \"y.pdf?/d/back\\\\\"z.pdf?/d/end\\?");
}

TEST(DispatchLineTest, QuestionMarksInNamesAndSpacesInCommandsStayInside) {
  const Selection files = {"/home/u/x/q?/etc/passwd?.pdf", "/home/u/50%.pdf"};
  const std::string line =
      BuildDispatchCommandLine("/h/Velmora.exe", nullptr, "pdf2word -t=regright", files);
  const std::vector<std::string> args = platform::SplitCommandLine(line);
  ASSERT_EQ(args.size(), 4u) << line;
  EXPECT_EQ(args[2], "-o=pdf2word -t=regright");
  ASSERT_EQ(args[3].rfind("-l=", 0), 0u);
  // The '?' and '%' inside names are escaped, so splitting the list returns the original paths.
  EXPECT_EQ(SplitFileList(args[3].substr(3)), files);
}

TEST_F(ShellExtTest, InvokeStartsTheHubWithTheSelection) {
  RegisterWithRecordingHub();
  // The .txt file is also sent; the whole selection goes to the hub, not only files matching the
  // menu.
  const Selection files = {File("my doc.pdf"), File("b c.pdf"), File("notes.txt")};
  const std::string list = "-l=" + files[0] + "?" + files[1] + "?" + files[2] + "?";
  struct Case {
    const char* name;
    Verb verb;
    std::string command;
  };
  const Case cases[] = {
      {"second item", {false, 1, ""}, "pdfmerge"},
      {"offset beyond the list", {false, 9, ""}, "pdf2word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object o;
    ASSERT_EQ(o.Init(files), kSOk);
    MenuModel model;
    ASSERT_EQ(o.Build(&model), 3u);
    ASSERT_EQ(o.menu()->InvokeCommand(c.verb, 1), kSOk);
    // Registration writes Custom empty: two spaces, no extra argument.
    EXPECT_EQ(HubArgs(), (std::vector<std::string>{"-t=dispatch", "-o=" + c.command, list}));
  }
  // Without QueryContextMenu, the snapshot is empty, so the list is empty and the command is
  // "default".
  Object o;  // no menu built: an empty command list
  ASSERT_EQ(o.Init({File("my doc.pdf")}), kSOk);
  ASSERT_EQ(o.menu()->InvokeCommand(Verb{false, 0, ""}, 1), kSOk);
  EXPECT_EQ(HubArgs(), (std::vector<std::string>{"-t=dispatch", "-o=default", "-l="}));
  // A verb given as text is refused before anything starts.
  EXPECT_EQ(o.menu()->InvokeCommand(Verb{true, 0, "pdf2word"}, 1), kEInvalidArg);
}

TEST_F(ShellExtTest, InvokeFailures) {
  Object o;
  ASSERT_EQ(o.Init({File("my doc.pdf")}), kSOk);
  MenuModel model;
  o.Build(&model);
  // Without the settings key, or with the key but no Path, the call fails before starting
  // anything.
  EXPECT_EQ(o.menu()->InvokeCommand(Verb{}, 1), kEFail) << "no settings key";
  ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, SettingsKey(), "Title",
                                    RegValue::Sz("Tools")));
  EXPECT_EQ(o.menu()->InvokeCommand(Verb{}, 1), kEFail) << "no Path";
  const std::string hub = JoinPath(install_, "missing/Velmora.exe");
  ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot, SettingsKey(), "Path", RegValue::Sz(hub)));
  // The log is emptied first so the search below only finds this run's entry.
  testing::WriteFile(JoinPath(platform::ConfigFolder(), "Menuvine.log"), "");
  EXPECT_EQ(o.menu()->InvokeCommand(Verb{}, 1), kSOk) << "a failed start is reported, not returned";
  const std::string log = testing::ReadFile(JoinPath(platform::ConfigFolder(), "Menuvine.log"));
  // Code 2 comes from the not-found check, and Verb{} with offset 0 picks pdf2word.
  EXPECT_NE(log.find("Error in CreateProcess (2): Is this command correct?\r\n\"" + hub +
                     "\" -t=dispatch -o=pdf2word \"-l=" + File("my doc.pdf") + "?\""),
            std::string::npos)
      << log;
}

TEST(StartCommandLineTest, UnquotedProgramWithSpaces) {
  const std::string folder = JoinPath(testing::MakeScratchDir("start"), "Tovu Soft");
  fs::create_directories(folder);
  const std::string hub = JoinPath(folder, "Velmora.exe");
  ASSERT_TRUE(testing::WriteFile(
      hub, "#!/bin/sh\nprintf '%s|' \"$PWD\" \"$@\" > \"" + hub + ".args\"\n"));
  fs::permissions(hub, fs::perms::owner_all);
  int code = 0;
  const std::string work = testing::MakeScratchDir("work");
  // The program path contains a space and is not quoted, so it is found by the shortest prefix
  // that names a file.
  ASSERT_TRUE(StartCommandLine(hub + " -o=c_clearup -t=dispatch", &code, nullptr, work));
  ASSERT_TRUE(testing::WaitFor([&] { return !testing::ReadFile(hub + ".args").empty(); }));
  EXPECT_EQ(testing::ReadFile(hub + ".args"), work + "|-o=c_clearup|-t=dispatch|");
  // No prefix names a file, so the program is not found and code 2 is returned.
  EXPECT_FALSE(StartCommandLine(folder + "/Nothing.exe -o=x", &code, nullptr));
  EXPECT_EQ(code, 2);
}

}  // namespace
}  // namespace tovu::menu_ext
