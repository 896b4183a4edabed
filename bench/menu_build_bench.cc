// Building the context menu from a 200-entry description file (read, parse,
// match, arrange, place with icons) against parsing the same file with
// RapidJSON alone, in the same run.
//
//   menu_build_bench [--benchmark_...]
//
// Prints the median of each and their ratio (goal: menu <= 2 ms and <= 3x
// the parse). The release build gives the meaningful figures.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench/median_reporter.h"
#include "menu_ext/menu_model.h"

namespace {

using namespace tovu::menu_ext;

std::string g_folder;
std::string g_file;

// 20 top-level entries with 9 children each: 200 entries, all for .pdf, one
// per line as the installed file is written.
void WriteDescription() {
  g_folder = (std::filesystem::temp_directory_path() / "menu_build_bench").string();
  std::filesystem::create_directories(g_folder);
  g_file = g_folder + "/Mission.json";
  std::ofstream out(g_file);
  out << "[\n";
  for (int top = 0; top < 20; ++top) {
    out << (top ? ",\n" : "") << R"(  {"title":"Group )" << top
        << R"(","father":"root","order":)" << top
        << R"(,"format":".pdf .doc .docx .xls .xlsx","bkico":"g.ico","upline":"true"})";
    for (int child = 0; child < 9; ++child)
      out << ",\n" << R"(  {"title":"Tool )" << top << "." << child << R"(","father":"Group )"
          << top << R"(","order":)" << child
          << R"(,"format":".pdf .ofd","command":"pdf2word","bkico":"t.ico"})";
  }
  out << "\n]\n";
  std::ofstream(g_folder + "/g.ico") << "ico";
  std::ofstream(g_folder + "/t.ico") << "ico";
}

void BM_RapidJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(g_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(text.str().c_str());
    benchmark::DoNotOptimize(doc.IsArray());
  }
}
BENCHMARK(BM_RapidJsonParse)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_BuildMenu(benchmark::State& state) {
  size_t items = 0;
  for (auto _ : state) {
    MenuTables tables;
    if (!LoadModelFile(g_file, ".pdf", &tables)) state.SkipWithError("cannot load");
    MenuModel menu;
    std::string last;
    IconContext icons{g_folder, "", true, &last};
    items = BuildMenu(&tables, &menu, 0, 0, icons);
    benchmark::DoNotOptimize(menu.items.data());
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_BuildMenu)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  WriteDescription();
  auto medians = tovu::bench::RunBenchmarksForMedians(&argc, argv);
  tovu::bench::PrintRatio("RapidJSON parse", medians["BM_RapidJsonParse"], "menu build",
                          medians["BM_BuildMenu"], "menu <= 2000 us and ratio <= 3");
  std::filesystem::remove_all(g_folder);
  return 0;
}
