/*
 * Hands start-up to the hub's common entry, with the window-based interface.
 */
#include "hub/core/hub_main.h"
#include "hub/ui/main_wnd.h"

int main(int argc, char** argv) {
  return tovu::hub::HubMain(argc, argv, tovu::hub::MainUiFactory());
}
