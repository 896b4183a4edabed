#include "hub/core/hub_main.h"

int main(int argc, char** argv) {
  return tovu::hub::HubMain(argc, argv, tovu::hub::PlaceholderUiFactory());
}
