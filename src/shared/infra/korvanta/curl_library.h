// libcurl, opened on the first request instead of when the program starts.
// Linked as usual, libcurl and the thirty libraries it pulls in are mapped
// and relocated before main(): most of the server's start-up time and of its
// resident memory, paid even by a session that never calls a tool.
//
//   auto curl = curl::Open();   // thread-safe; later calls return the same
//   if (!curl) return Unexpected(curl.error());
//   CURL* easy = (*curl)->easy_init();
#pragma once

#include <curl/curl.h>

#include "mcp/base/error.h"

namespace kmcp::korvanta::curl {

// The functions the client uses, named without their "curl_" prefix and
// typed exactly as curl/curl.h declares them.
struct Library {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
};

// Opens libcurl.so.4 once, resolves every function and runs its global
// initialisation; the error says what could not be loaded.
Expected<const Library*> Open();

}  // namespace kmcp::korvanta::curl
