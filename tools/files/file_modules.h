// The modules of the file program (Sortaro.exe), each a ModuleSpec for the
// frame. Options (headless names, stable):
//   file_encryption  password= (required), password_again= (when given, must
//                    match), remove_original=no|yes (yes: the inputs are
//                    removed after the placed result opened in a check pass)
//                    All files and folders listed go into one file
//                    "<first>_加密.tvseal".
//   file_decryption  password= (required). One entry comes back under its
//                    own name; several into the folder "<name>_解密".
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools::files {

ModuleSpec EncryptionModule();
ModuleSpec DecryptionModule();

// The file program: every module of its package.
ToolProgram SortaroProgram();

}  // namespace tovu::tools::files
