// The hub's entry point: reads the command line, takes one of the five start
// modes and, for the first normal instance, runs the user-interface thread
// until the hub quits.
//
//   dispatch   (-t=dispatch -o=<module> [-l=<files>]) start the installed
//              tool and report it, else start the hub with -d=<module>
//   regright   (-t=regright) register the context-menu library, start the hub
//   animation  (-t=animation) start the hub hidden, then the countdown
//   restart    (-t=restart) end the other hubs, start a new one
//   normal     single instance "Velmora_Center": a later instance hands its
//              request (-s, -d, -f, -sfk) to the running main window; the
//              first one brings up the services and the interface.
//
// Contract: call once, from main(), on the process's main thread. Returns the
// process exit code (0).
#pragma once

#include <string>

#include "hub/core/hub_ui.h"

namespace tovu::hub {

int HubMain(int argc, char** argv, const HubUiFactory& ui_factory);

}  // namespace tovu::hub
