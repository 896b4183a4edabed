// The browser kit's C interface: what "node.dll" exports, by name.
//
// The kit is loaded at run time; callers never link it. They bind the
// entry points listed in TOVU_WKE_FUNCTIONS by name (see node_binding.h),
// so this header is the whole contract between the kit and its users and
// carries no toolkit types.
//
// Threads: every function runs on the user-interface thread (the thread that
// runs the toolkit's main loop) and every callback arrives there, from the
// main loop.
//
// Text: UTF-16 crosses as char16_t (zero-terminated), narrow text as UTF-8.
// A wkeString handed to a callback is valid only during that callback.
//
// Script values: a jsValue is a handle into the kit's value pool. Values are
// valid until control returns to the main loop (the pool is drained on the
// next idle turn); jsUndefined() is 0 and always valid. A stale or unknown
// handle reads as undefined, never as another value. Texts returned by
// jsToTempString/jsToTempStringW live as long as the values.
//
// Bound functions (jsBindFunction, wkeJsBindFunction) appear in every page
// of every view as global functions that return a Promise of the native
// function's result; the page awaits them. A view given bridge origins
// (wkeSetBridgeOrigins) runs a call only while the page it shows has an
// address that starts with one of them; any other page's call is refused
// (never reaches the native function, answers undefined) and logged. Calls into the page
// (jsCallGlobal) run asynchronously, in the order they were made, and pass
// their arguments as data, never as script text.
//
// Local hook: requests for URLs of the scheme "tovu" (the suite uses the
// prefix "tovu://tovu.test/") are offered to the view's load-URL-begin
// callback; a callback that supplies data with wkeNetSetData answers the
// request, anything else is answered with 404 Not Found.
#pragma once

#include <cstdint>

extern "C" {

typedef struct tagWkeWebView* wkeWebView;
typedef struct tagWkeString* wkeString;
typedef void* wkeWebFrameHandle;
typedef struct tagWkeNetJob* wkeNetJob;
typedef struct tagJsExecState* jsExecState;
typedef std::int64_t jsValue;

typedef enum {
  WKE_LOADING_SUCCEEDED = 0,
  WKE_LOADING_FAILED = 1,
  WKE_LOADING_CANCELED = 2,
} wkeLoadingResult;

typedef enum {
  WKE_NAVIGATION_TYPE_LINKCLICK = 0,
  WKE_NAVIGATION_TYPE_FORMSUBMITTE = 1,
  WKE_NAVIGATION_TYPE_BACKFORWARD = 2,
  WKE_NAVIGATION_TYPE_RELOAD = 3,
  WKE_NAVIGATION_TYPE_FORMRESUBMITT = 4,
  WKE_NAVIGATION_TYPE_OTHER = 5,
} wkeNavigationType;

typedef struct {
  int x, y, width, height;
  bool menuBarVisible, statusBarVisible, toolBarVisible, locationBarVisible;
  bool scrollbarsVisible, resizable, fullscreen;
} wkeWindowFeatures;

// Settings for wkeInitializeEx; null means defaults.
typedef struct {
  unsigned int mask;  // reserved, 0
} wkeSettings;

typedef void (*wkeTitleChangedCallback)(wkeWebView view, void* param, const wkeString title);
// Only main-frame URL changes are reported; |frame| answers wkeIsMainFrame.
typedef void (*wkeURLChangedCallback)(wkeWebView view, void* param, wkeWebFrameHandle frame,
                                      const wkeString url);
typedef void (*wkeAlertBoxCallback)(wkeWebView view, void* param, const wkeString msg);
// Return false to stop the navigation.
typedef bool (*wkeNavigationCallback)(wkeWebView view, void* param, wkeNavigationType type,
                                      const wkeString url);
// Asked when the page opens a new window. Return a view to load the URL
// into it, or null to refuse.
typedef wkeWebView (*wkeCreateViewCallback)(wkeWebView view, void* param, wkeNavigationType type,
                                            const wkeString url,
                                            const wkeWindowFeatures* features);
typedef void (*wkeDocumentReadyCallback)(wkeWebView view, void* param);
// Return true when the request was answered (wkeNetSetData).
typedef bool (*wkeLoadUrlBeginCallback)(wkeWebView view, void* param, const char* url,
                                        wkeNetJob job);
typedef void (*wkeLoadingFinishCallback)(wkeWebView view, void* param, const wkeString url,
                                         wkeLoadingResult result, const wkeString failedReason);
// A response the view cannot show. The kit never downloads by itself.
typedef bool (*wkeDownloadCallback)(wkeWebView view, void* param, const char* url);
// The page asked to close its window (window.close()). The kit closes
// nothing either way; the answer is for the owner.
typedef bool (*wkeWindowClosingCallback)(wkeWebView view, void* param);

typedef jsValue (*jsNativeFunction)(jsExecState es);
typedef jsValue (*wkeJsNativeFunction)(jsExecState es, void* param);

}  // extern "C"

// The export list: X(return type, name, parameter list). node.dll defines
// every one of them with C linkage; node_binding.h looks them up by name.
#define TOVU_WKE_FUNCTIONS(X)                                                               \
  X(bool, wkeIsInitialize, (void))                                                          \
  X(void, wkeInitializeEx, (const wkeSettings* settings))                                   \
  X(wkeWebView, wkeCreateWebView, (void))                                                   \
  X(void, wkeDestroyWebView, (wkeWebView view))                                             \
  /* host: the toolkit container the view's widget is put into (GtkContainer*). */          \
  X(void, wkeSetHandle, (wkeWebView view, void* host))                                      \
  X(void, wkeSetName, (wkeWebView view, const char* name))                                  \
  X(void, wkeSetTransparent, (wkeWebView view, bool transparent))                           \
  X(void, wkeSetUserAgent, (wkeWebView view, const char* user_agent))                       \
  X(void, wkeResize, (wkeWebView view, int width, int height))                              \
  X(void, wkeSetZoomFactor, (wkeWebView view, float factor))                                \
  X(float, wkeGetZoomFactor, (wkeWebView view))                                             \
  X(void, wkeLoadURLW, (wkeWebView view, const char16_t* url))                              \
  /* A path or a file: URL. */                                                              \
  X(void, wkeLoadFileW, (wkeWebView view, const char16_t* file))                            \
  X(void, wkeReload, (wkeWebView view))                                                     \
  X(void, wkeSetFocus, (wkeWebView view))                                                   \
  X(void, wkeKillFocus, (wkeWebView view))                                                  \
  X(bool, wkeIsMainFrame, (wkeWebView view, wkeWebFrameHandle frame))                       \
  X(const char*, wkeGetString, (const wkeString string))                                    \
  X(const char16_t*, wkeGetStringW, (const wkeString string))                               \
  X(void, wkeOnTitleChanged, (wkeWebView view, wkeTitleChangedCallback cb, void* param))    \
  X(void, wkeOnURLChanged, (wkeWebView view, wkeURLChangedCallback cb, void* param))        \
  X(void, wkeOnNavigation, (wkeWebView view, wkeNavigationCallback cb, void* param))        \
  X(void, wkeOnCreateView, (wkeWebView view, wkeCreateViewCallback cb, void* param))        \
  X(void, wkeOnDocumentReady, (wkeWebView view, wkeDocumentReadyCallback cb, void* param))  \
  X(void, wkeOnLoadUrlBegin, (wkeWebView view, wkeLoadUrlBeginCallback cb, void* param))    \
  X(void, wkeOnLoadingFinish, (wkeWebView view, wkeLoadingFinishCallback cb, void* param))  \
  X(void, wkeOnDownload, (wkeWebView view, wkeDownloadCallback cb, void* param))            \
  X(void, wkeOnAlertBox, (wkeWebView view, wkeAlertBoxCallback cb, void* param))            \
  X(void, wkeOnWindowClosing, (wkeWebView view, wkeWindowClosingCallback cb, void* param))  \
  X(void, wkeNetSetMIMEType, (wkeNetJob job, const char* mime_type))                        \
  X(void, wkeNetSetData, (wkeNetJob job, const void* data, int length))                     \
  X(void, wkeNetHookRequest, (wkeNetJob job))                                               \
  /* Percent-decoded copy of |url|, valid until the next call on this thread. */          \
  X(const char*, wkeUtilDecodeURLEscape, (const char* url))                                 \
  X(jsExecState, wkeGlobalExec, (wkeWebView view))                                          \
  X(wkeWebView, jsGetWebView, (jsExecState es))                                             \
  X(void, jsBindFunction, (const char* name, jsNativeFunction fn, unsigned arg_count))      \
  X(void, wkeJsBindFunction,                                                                \
    (const char* name, wkeJsNativeFunction fn, void* param, unsigned arg_count))            \
  X(int, jsArgCount, (jsExecState es))                                                      \
  X(jsValue, jsArg, (jsExecState es, int index))                                            \
  X(int, jsToInt, (jsExecState es, jsValue v))                                              \
  X(const char*, jsToTempString, (jsExecState es, jsValue v))                               \
  X(const char16_t*, jsToTempStringW, (jsExecState es, jsValue v))                          \
  X(jsValue, jsInt, (int n))                                                                \
  X(jsValue, jsString, (jsExecState es, const char* text))                                  \
  X(jsValue, jsStringW, (jsExecState es, const char16_t* text))                             \
  X(jsValue, jsUndefined, (void))                                                           \
  X(jsValue, jsEmptyArray, (jsExecState es))                                                \
  X(jsValue, jsEmptyObject, (jsExecState es))                                               \
  X(void, jsSet, (jsExecState es, jsValue object, const char* name, jsValue v))             \
  X(void, jsSetAt, (jsExecState es, jsValue array, int index, jsValue v))                   \
  X(jsValue, jsGetAt, (jsExecState es, jsValue array, int index))                           \
  X(int, jsGetLength, (jsExecState es, jsValue array))                                      \
  X(jsValue, jsGetGlobal, (jsExecState es, const char* name))                               \
  /* Calls the page's global function; returns undefined at once (see above). */           \
  X(jsValue, jsCallGlobal, (jsExecState es, jsValue func, jsValue* args, int arg_count))    \
  /* Address prefixes whose pages may call bound functions in |view|, one per line */     \
  /* (each should end with "/" so that it names a whole origin or folder); "" lets no */   \
  /* page call, null (the default) lets every page call. */                                \
  X(void, wkeSetBridgeOrigins, (wkeWebView view, const char* prefixes))                     \
  /* A PEM file of certificate authorities trusted besides the system's for https pages */ \
  /* of every view: a page whose certificate chains to one of them (and names its host) */  \
  /* loads; null or "" trusts the system's only again. False when the file holds no */      \
  /* certificate. */                                                                        \
  X(bool, wkeSetTrustedCaFile, (const char* pem_file))                                      \
  /* Last in the list: a kit missing it is treated as incomplete. */                        \
  X(void, wkeShutdown, (void))
