// Netsling.dll: the suite's HTTP request library, loaded by name at run time.
//
// All texts are narrow and zero-terminated (GBK or ASCII; URLs ASCII).
// Requests run on the library's own worker threads; a call only queues the
// request and returns at once. Handlers and callbacks run later on one of
// those workers, exactly once per accepted request, also when the request
// fails (then with an empty body and status 0). Only http and https
// addresses are fetched (also after redirects); any other address fails.
// TLS peers are verified; a
// private deployment names an extra CA file in "deploy.ini" beside the
// library ([tls] ca_file).
#pragma once

#include "common/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NETSLING_EXPORT TOVU_EXPORT

// Completion of a form post: HTTP status (0 when no response arrived) and the
// response body (never null; valid only during the call).
typedef void (*netsling_post_callback)(int status, const char* body);

// Completion of a content request: the caller's context and the response
// body (never null; valid only during the call). Empty on failure, which
// includes an answer with an HTTP status outside 200-299.
typedef void (*netsling_content_handler)(void* context, const char* body);

// Prepares the library; further calls do nothing. Returns 0.
NETSLING_EXPORT int http_init(void);

// Names a folder for the library's own log "netsling.log" (one line per
// request: method, URL without query, status). Returns 0, -1 when the
// folder cannot be made.
NETSLING_EXPORT int http_init_log(const char* folder);

// POSTs |form_body| as application/x-www-form-urlencoded to |url|.
// |reserved_a| and |reserved_b| are accepted for callers that pass them.
// Returns 0 when queued, -1 on a null url or body.
NETSLING_EXPORT int create_post_request(const char* url, netsling_post_callback done,
                                        const char* form_body, int reserved_a, int reserved_b);

// GETs |url|; |handler| receives the body converted to GBK.
NETSLING_EXPORT int create_content_request(const char* url, netsling_content_handler handler,
                                           void* context, int reserved);

// GETs |url|; |handler| receives the body as UTF-8.
NETSLING_EXPORT int create_content_request_utf8(const char* url,
                                                netsling_content_handler handler, void* context,
                                                int reserved);

// Total time allowed per request in milliseconds (default 30000); values
// below 1 restore the default. Applies to requests queued afterwards.
NETSLING_EXPORT void http_set_timeout_ms(int milliseconds);

#ifdef __cplusplus
}
#endif
