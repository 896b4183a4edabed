// The modules of the file program (Sortaro.exe), each a ModuleSpec for the
// frame. Options (headless names, stable):
//   file_encryption  password= (required), password_again= (when given, must
//                    match), remove_original=no|yes (yes: the inputs are
//                    removed after the placed result opened in a check pass)
//                    All files and folders listed go into one file
//                    "<first>_加密.tvseal".
//   file_decryption  password= (required). One entry comes back under its
//                    own name; several into the folder "<name>_解密".
//   ppt_compress, word_compress
//                    quality=1..100 (75, JPEG pictures), max_side=0..20000
//                    (1920; 0 keeps the size). Pictures kept in their own
//                    format, unused ones dropped; the input is kept when the
//                    result is not smaller.
//   translate_assistant
//                    to= (zh), from= (auto), timeout= seconds (60); UTF-8
//                    text files to "<name>_翻译.txt" through the service of
//                    "[hosts] translate=" in deploy.ini.
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools::files {

ModuleSpec EncryptionModule();
ModuleSpec DecryptionModule();
ModuleSpec PptCompressModule();
ModuleSpec WordCompressModule();
// The service address comes from "<deploy_folder>/deploy.ini"; without one
// the module says it cannot work here.
ModuleSpec TranslateModule(const std::string& deploy_folder);
// "[hosts] translate=" of "<deploy_folder>/deploy.ini" without a trailing
// "/", or empty (none, or not an http(s) address).
std::string TranslateHost(const std::string& deploy_folder);

// The file program: every module of its package; deploy.ini is looked for
// beside the program and in the two folders above it.
ToolProgram SortaroProgram();
ToolProgram SortaroProgramFor(const std::string& deploy_folder);

}  // namespace tovu::tools::files
