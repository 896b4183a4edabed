// service_local_document: writes a cloud document for an installation's
// folder root (the hub's local "init.json") from the same packages and with
// the same code the web service uses to serve its own, so that the hub
// lists every tool even while the service cannot be reached. A build tool.
//
//   service_local_document <packages folder> <public base> <output file>
// Exit code 0 when the file was written.
#include <json/json.h>

#include <cstdio>
#include <fstream>

#include "service/cloud_doc.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hub_local_document <packages folder> <public base> <output>\n");
    return 2;
  }
  tovu::service::CloudDocOptions options;
  options.packages_dir = argv[1];
  options.public_base = argv[2];
  Json::Value document = tovu::service::BuildCloudDocument(options);
  if (document["mod_info"].empty()) {
    std::fprintf(stderr, "hub_local_document: no packages in %s\n", argv[1]);
    return 1;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  writer["emitUTF8"] = true;
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << Json::writeString(writer, document) << "\n";
  return out ? 0 : 1;
}
