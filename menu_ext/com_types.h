// The object model of the context-menu extension without COM: interface
// identifiers, result codes and the interfaces as plain C++ classes with
// reference counts. The layouts and numbers are those of the Windows shell
// interfaces, so the Windows build can wrap the same objects in real COM.
//
// Threading: every object is used on the thread that created it.
// Ownership: QueryInterface and CreateInstance hand out one reference that
// the caller releases with Release(); an object deletes itself at 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "menu_ext/menu_model.h"

// Icons travel as Cairo image surfaces; the Windows build hands out icon
// handles instead.
typedef struct _cairo_surface cairo_surface_t;

namespace tovu::menu_ext {

using HResult = int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kClassENoAggregation = static_cast<HResult>(0x80040110u);
inline constexpr HResult kClassEClassNotAvailable = static_cast<HResult>(0x80040111u);

// Same layout as the Windows GUID.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const Guid&) const = default;
};

// {FA9D5C60-A5BA-4F17-9642-479A65F9B42D}
inline constexpr Guid kMenuvineClsid = {0xFA9D5C60, 0xA5BA, 0x4F17,
                                        {0x96, 0x42, 0x47, 0x9A, 0x65, 0xF9, 0xB4, 0x2D}};
inline constexpr char kMenuvineClsidText[] = "{FA9D5C60-A5BA-4F17-9642-479A65F9B42D}";

inline constexpr Guid kIidUnknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidClassFactory = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidContextMenu = {0x000214E4, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidContextMenu2 = {0x000214F4, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidContextMenu3 = {0xBCFCE0A0, 0xEC17, 0x11D0,
                                          {0x8D, 0x10, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x19}};
inline constexpr Guid kIidShellExtInit = {0x000214E8, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidExtractIconW = {0x000214FA, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknownFace {
 public:
  virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknownFace() = default;
};

class IClassFactoryFace : public IUnknownFace {
 public:
  // |outer| must be null (no aggregation).
  virtual HResult CreateInstance(IUnknownFace* outer, const Guid& iid, void** out) = 0;
  virtual HResult LockServer(bool lock) = 0;

 protected:
  ~IClassFactoryFace() = default;
};

// The selection a file manager hands over: full paths in selection order.
// Stands in for the data object with its drop list; null means "no data
// object".
using Selection = std::vector<std::string>;

class IShellExtInitFace : public IUnknownFace {
 public:
  virtual HResult Initialize(const Selection* selection) = 0;

 protected:
  ~IShellExtInitFace() = default;
};

// A verb: a command offset, or a name (refused).
struct Verb {
  bool is_text = false;
  uint32_t offset = 0;
  std::string text;
};

inline constexpr uint32_t kGcsHelpTextA = 0x1;
inline constexpr uint32_t kGcsHelpTextW = 0x5;
inline constexpr uint32_t kGcsVerbA = 0x0;
inline constexpr uint32_t kGcsVerbW = 0x4;

class IContextMenuFace : public IUnknownFace {
 public:
  // Inserts the items into |menu| at |index|; the success code is the
  // number of command identifiers used.
  virtual HResult QueryContextMenu(MenuModel* menu, uint32_t index, uint32_t first_id,
                                   uint32_t last_id, uint32_t flags) = 0;
  virtual HResult InvokeCommand(const Verb& verb, int show_command) = 0;
  // |buffer| receives the text (narrow for GCS_HELPTEXTA, UTF-16 bytes for
  // GCS_HELPTEXTW) cut to |size| characters including the terminator.
  virtual HResult GetCommandString(uint32_t offset, uint32_t type, std::u16string* buffer,
                                   uint32_t size) = 0;
  virtual HResult HandleMenuMsg(uint32_t msg, uintptr_t wparam, intptr_t lparam) = 0;
  virtual HResult HandleMenuMsg2(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                                 intptr_t* result) = 0;

 protected:
  ~IContextMenuFace() = default;
};

class IPersistFileFace : public IUnknownFace {
 public:
  virtual HResult Load(const std::string& file_name, uint32_t mode) = 0;
  virtual HResult Save(const std::string& file_name, bool remember) = 0;
  virtual HResult IsDirty() = 0;

 protected:
  ~IPersistFileFace() = default;
};

inline constexpr uint32_t kGilDefaultIcon = 0x40;
inline constexpr uint32_t kGilNotFilename = 0x8;

class IExtractIconFace : public IUnknownFace {
 public:
  virtual HResult GetIconLocation(uint32_t flags, std::string* buffer, uint32_t size, int* index,
                                  uint32_t* out_flags) = 0;
  // |sizes|: the large icon's side in the low word, the small one's in the
  // high word. Each non-null output receives a new CAIRO_FORMAT_ARGB32
  // surface the caller destroys, or null when the call fails (S_FALSE).
  virtual HResult Extract(const std::string& location, uint32_t index, cairo_surface_t** large,
                          cairo_surface_t** small, uint32_t sizes) = 0;

 protected:
  ~IExtractIconFace() = default;
};

}  // namespace tovu::menu_ext
