/* The exported interface of Menuvine.dll.
 *
 * The COM server entry points keep their names and results (HRESULT values
 * as 32-bit integers). The flat functions let file-manager bridges and the
 * menuvine.exe program use the extension object without the object model:
 * one handle is one extension object initialised with a selection. A
 * handle is used on one thread at a time; texts are UTF-8, returned texts
 * are freed with MenuvineFreeText. */
#ifndef TOVU_MENU_EXT_MENUVINE_API_H_
#define TOVU_MENU_EXT_MENUVINE_API_H_

#include <stdint.h>

#include "common/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MenuvineGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} MenuvineGuid;

TOVU_EXPORT int32_t DllRegisterServer(void);
TOVU_EXPORT int32_t DllUnregisterServer(void);
/* S_OK for |install| non-zero, E_NOTIMPL otherwise; writes nothing. */
TOVU_EXPORT int32_t DllInstall(int32_t install, const char16_t* command_line);
TOVU_EXPORT int32_t DllCanUnloadNow(void);
TOVU_EXPORT int32_t DllGetClassObject(const MenuvineGuid* clsid, const MenuvineGuid* iid,
                                      void** out);

/* An extension object for |count| selected paths; null on failure. */
TOVU_EXPORT void* MenuvineOpen(const char* const* paths, int32_t count);
/* Builds the menu (identifiers from 0) and returns it as JSON:
 * {"result":N,"items":[{"type":"item|popup|separator","title":..,"id":..,
 *  "icon":..,"children":[..]}],"commands":[..]}. */
TOVU_EXPORT char* MenuvineMenuJson(void* handle);
/* Runs the item with command identifier |id| as a click would (the menu is
 * built first when it was not). The HRESULT of InvokeCommand. */
TOVU_EXPORT int32_t MenuvineInvoke(void* handle, int32_t id);
/* A verb given as text: refused with E_INVALIDARG, as the shell would. */
TOVU_EXPORT int32_t MenuvineInvokeVerb(void* handle, const char* verb);
/* Runs the item whose tool command is |command| in the menu built for the
 * handle's selection; E_INVALIDARG when that menu has no such command. */
TOVU_EXPORT int32_t MenuvineInvokeCommand(void* handle, const char* command);
TOVU_EXPORT void MenuvineClose(void* handle);

/* The folder-background verbs registered in HKEY_CLASSES_ROOT
 * (Directory\Background\shell) as JSON [{"name","title","icon","command"}]. */
TOVU_EXPORT char* MenuvineBackgroundJson(void);
/* Runs verb |name| for the folder |folder| (its working folder). 0 when
 * started, -1 for an unknown verb, -2 when the start failed. */
TOVU_EXPORT int32_t MenuvineRunBackground(const char* name, const char* folder);

/* Writes the bridges anew when the menu description file changed since
 * they were written (bridges.h RefreshBridges). 1 when written, 0 when
 * nothing was to be done, -1 when writing failed. */
TOVU_EXPORT int32_t MenuvineRefreshBridges(void);

TOVU_EXPORT void MenuvineFreeText(char* text);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_MENU_EXT_MENUVINE_API_H_ */
