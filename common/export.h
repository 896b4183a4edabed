/* Marks the entry points a shared library offers to the programs that load
 * it. Everything else in the suite's libraries stays hidden (they build with
 * hidden visibility on ELF platforms).
 *
 *   TOVU_EXPORT    for declarations that already have their linkage, such as
 *                  inside an extern "C" block of a header C can read too;
 *   TOVU_C_EXPORT  for single C++ declarations: adds extern "C" as well.
 *
 * Plain C, so that headers meant for C callers can include it. */
#ifndef TOVU_COMMON_EXPORT_H_
#define TOVU_COMMON_EXPORT_H_

#if defined(_WIN32)
#define TOVU_EXPORT __declspec(dllexport)
#else
#define TOVU_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define TOVU_C_EXPORT extern "C" TOVU_EXPORT
#else
#define TOVU_C_EXPORT TOVU_EXPORT
#endif

#endif /* TOVU_COMMON_EXPORT_H_ */
