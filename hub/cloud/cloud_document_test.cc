#include "hub/cloud/cloud_document.h"

#include <gtest/gtest.h>

#include "hub/cloud/cloud_tables.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

TEST(ParseCloudDocument, ShapesAndDefaults) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    size_t mod_count;
    size_t contact_count;
  };
  const Case cases[] = {
      {"empty object", "{}", true, 0, 0},
      {"mod_info as object counts as empty", R"({"mod_info":{"id":"pdf_tools"}})", true, 0, 0},
      {"service_qq as string counts as empty", R"({"service_qq":"x","mod_info":[{"id":"a"}]})",
       true, 1, 0},
      {"elements that are not objects are skipped", R"({"mod_info":[1,"x",{"id":"a"}]})", true, 1,
       0},
      {"comments are allowed", "{ // note\n \"mod_info\":[{\"id\":\"a\"}] /* x */ }", true, 1, 0},
      {"not JSON", "{not json", false, 0, 0},
      {"empty text", "", false, 0, 0},
      {"root is an array", "[]", false, 0, 0},
      {"root is a number", "3", false, 0, 0},
      // The parser throws past its stack limit; a document must not end the hub.
      {"nesting past the parser's limit", "{\"mod_info\":" + std::string(5000, '[') +
                                              std::string(5000, ']') + "}", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CloudConfig> doc = ParseCloudDocument(c.text);
    ASSERT_EQ(c.parses, doc.has_value());
    if (!doc) continue;
    EXPECT_EQ(c.mod_count, doc->mod_info.size());
    EXPECT_EQ(c.contact_count, doc->service_contacts.size());
  }
}

TEST(ParseCloudDocument, FirstIdWinsItemsKeepArrayOrderMissingMembersAreEmpty) {
  std::optional<CloudConfig> doc = ParseCloudDocument(R"({
    "init_show_mod": ["pdf_tools", 3, "tovu"],
    "mod_info": [
      {"id":"pdf_tools","name":"PDF","version":"3.24.5.121","dl_url":"https://h/p.zip",
       "updatamsg":"new","updatesize":"12MB","updata":[
         {"id":"z","ver":"2.0","url":"https://h/z.zip","updatesize":"1MB","is_q":true,"is_g":false},
         {"id":"a","ver":"1.0","is_g":true},
         {}
       ]},
      {"id":"pdf_tools","name":"second","version":"9.9.9.9"},
      {"name":"no id","version":7,"updata":{"id":"x"}}
    ],
    "service_qq": [{"id":"tovu","qq":"https://first"},{"id":"tovu","qq":"https://second"},
                   {"qq":"https://no-id"}]
  })");
  ASSERT_TRUE(doc);
  EXPECT_EQ((std::vector<std::string>{"pdf_tools", "tovu"}), doc->show_list);
  ASSERT_EQ(2u, doc->mod_info.size());
  const ModInfo& pdf = doc->mod_info.at("pdf_tools");
  EXPECT_EQ("PDF", pdf.name);
  EXPECT_EQ("3.24.5.121", pdf.version);
  EXPECT_EQ("https://h/p.zip", pdf.dl_url);
  EXPECT_EQ("12MB", pdf.updatesize);
  ASSERT_EQ(3u, pdf.updata.size());
  EXPECT_EQ("z", pdf.updata[0].id);
  EXPECT_EQ(0, pdf.updata[0].position);
  EXPECT_TRUE(pdf.updata[0].is_q);
  EXPECT_FALSE(pdf.updata[0].is_g);
  EXPECT_EQ("a", pdf.updata[1].id);
  EXPECT_TRUE(pdf.updata[1].is_g);
  EXPECT_FALSE(pdf.updata[1].is_q);
  EXPECT_EQ("", pdf.updata[1].url);
  EXPECT_EQ(2, pdf.updata[2].position);
  for (const UpdateItem& item : pdf.updata) EXPECT_FALSE(item.needs_update);

  // A member of another type reads as empty; "updata" as object as none.
  const ModInfo& anonymous = doc->mod_info.at("");
  EXPECT_EQ("no id", anonymous.name);
  EXPECT_EQ("", anonymous.version);
  EXPECT_TRUE(anonymous.updata.empty());

  EXPECT_EQ("https://first", doc->service_contacts.at("tovu"));
  EXPECT_EQ("https://no-id", doc->service_contacts.at(""));
}

TEST(ParseCloudDocument, PackageDigestsAreOptionalAndOnlyWellFormedOnesCount) {
  const std::string good(64, 'A');
  std::optional<CloudConfig> doc = ParseCloudDocument(R"({"mod_info":[
      {"id":"pdf_tools","dl_url":"https://h/p.zip","sha256":")" + good + R"(",
       "updata":[{"id":"a","url":"https://h/a.zip","sha256":")" + good.substr(1) + R"("},
                 {"id":"b","url":"https://h/b.zip","sha256":")" + std::string(64, 'b') + R"("}]},
      {"id":"video_tools","dl_url":"https://h/v.zip"}]})");
  ASSERT_TRUE(doc);
  const ModInfo& pdf = doc->mod_info.at("pdf_tools");
  EXPECT_EQ(std::string(64, 'a'), pdf.sha256);  // kept in lower case
  EXPECT_EQ(std::string(64, 'a'), PackageDigest(pdf, "https://h/p.zip"));
  EXPECT_EQ("", PackageDigest(pdf, "https://h/a.zip"));  // 63 characters: not sent
  EXPECT_EQ(std::string(64, 'b'), PackageDigest(pdf, "https://h/b.zip"));
  EXPECT_EQ("", PackageDigest(pdf, "https://h/other.zip"));
  EXPECT_EQ("", PackageDigest(doc->mod_info.at("video_tools"), "https://h/v.zip"));
}

TEST(ParseCloudDocument, TextBeyondGbkSurvivesWhole) {
  // A character the GBK code page lacks must not cut the document short.
  std::optional<CloudConfig> doc = ParseCloudDocument(
      "{\"mod_info\":[{\"id\":\"a\",\"updatamsg\":\"new \xF0\x9F\x98\x80 ok\"},{\"id\":\"b\"}]}");
  ASSERT_TRUE(doc);
  EXPECT_EQ("new \xF0\x9F\x98\x80 ok", doc->mod_info.at("a").updatamsg);
  EXPECT_EQ(1u, doc->mod_info.count("b"));
}

TEST(CloudDocumentUrl, TestChannelOnlyForTovutest) {
  struct Case {
    const char* channel;
    const char* url;
  };
  const Case cases[] = {
      {"tovutest", "https://h:1/paypage/tovu/init_test.json"},
      {"", "https://h:1/paypage/tovu/init.json"},
      {"TOVUTEST", "https://h:1/paypage/tovu/init.json"},
      {"tovutest2", "https://h:1/paypage/tovu/init.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(c.url, CloudDocumentUrl("https://h:1/", c.channel));
  }
}

TEST(CloudTables, ApplySetsUrlsAndContactOnlyFromTovu) {
  std::string folder = testing::MakeScratchDir("tables");
  CloudTables tables(folder);
  tables.Apply(*ParseCloudDocument(
      R"({"mod_info":[{"id":"pdf_tools","dl_url":"https://h/pdf.zip"}],
          "service_qq":[{"id":"tovu2","qq":"https://wrong"}]})"));
  EXPECT_EQ("https://h/pdf.zip", tables.PackageUrl(u"pdf_tools"));
  EXPECT_EQ("", tables.ServiceContact());
  int opened = 0;
  auto open = [&](const std::string&) { return ++opened > 0; };
  EXPECT_FALSE(tables.OpenServiceContact(open));
  EXPECT_EQ(0, opened);

  // A later delivery replaces the ModInfo table but only sets URL entries.
  tables.Apply(*ParseCloudDocument(
      R"({"mod_info":[{"id":"tovu","dl_url":"https://h/tovu.zip"}],
          "service_qq":[{"id":"tovu","qq":"https://help"}]})"));
  EXPECT_EQ("https://h/pdf.zip", tables.PackageUrl(u"pdf_tools"));
  EXPECT_FALSE(tables.Find("pdf_tools"));
  EXPECT_TRUE(tables.OpenServiceContact(open));
  EXPECT_EQ(1, opened);
}

TEST(CloudTables, MissingUrlComesFromTheLocalCopyAndOnlyLinksOpen) {
  std::string folder = testing::MakeScratchDir("tables_local");
  ASSERT_TRUE(testing::WriteFile(folder + "/init.json", R"({
      "mod_info":[{"id":"cad_tools","dl_url":"https://local/cad.zip","version":"5"}],
      "service_qq":[{"id":"tovu","qq":"file:///etc/passwd"}]})"));
  CloudTables tables(folder);
  EXPECT_EQ("", tables.ServiceContact());
  EXPECT_EQ("https://local/cad.zip", tables.PackageUrl(u"cad_tools"));
  EXPECT_EQ("", tables.PackageUrl(u"video_tools"));
  // The re-read takes addresses and the contact, nothing else.
  EXPECT_FALSE(tables.Find("cad_tools"));
  EXPECT_EQ("file:///etc/passwd", tables.ServiceContact());
  bool opened = false;
  EXPECT_FALSE(tables.OpenServiceContact([&](const std::string&) { return opened = true; }));
  EXPECT_FALSE(opened);

  struct Case {
    const char* link;
    bool openable;
  };
  for (const Case& c : {Case{"https://a", true}, Case{"HTTP://a", true}, Case{"mailto:x@y", true},
                        Case{"file:///x", false}, Case{"javascript:alert(1)", false},
                        Case{"https://", false}, Case{"/usr/bin/xterm", false}}) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(c.openable, IsOpenableLink(c.link));
  }
}

}  // namespace
}  // namespace tovu::hub
