/*
 * Loads libcurl at run time with dlopen, fills one static Library with each function found by
 * name, then runs curl's global initialisation. Open keeps the outcome of the first Load, so every
 * later call sees the same pointer or the same error.
 */
#include "shared/infra/korvanta/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace kmcp::korvanta::curl {
namespace {

Expected<const Library*> Load() {
  // Never closed: the library lives as long as the process.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Unexpected(Errorf("cannot load libcurl: {}", ::dlerror()));

  static Library library;
  std::string missing;
  // Collects every missing name, comma separated, so one error lists them all rather than only the
  // first.
  const auto resolve = [&]<class F>(F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(handle, name));
    if (function == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
  };
// Pastes the prefix on, so the field easy_init resolves the symbol "curl_easy_init".
#define KMCP_RESOLVE(name) resolve(library.name, "curl_" #name)
  KMCP_RESOLVE(global_init);
  KMCP_RESOLVE(easy_init);
  KMCP_RESOLVE(easy_setopt);
  KMCP_RESOLVE(easy_getinfo);
  KMCP_RESOLVE(easy_reset);
  KMCP_RESOLVE(easy_cleanup);
  KMCP_RESOLVE(easy_strerror);
  KMCP_RESOLVE(multi_init);
  KMCP_RESOLVE(multi_setopt);
  KMCP_RESOLVE(multi_add_handle);
  KMCP_RESOLVE(multi_remove_handle);
  KMCP_RESOLVE(multi_socket_action);
  KMCP_RESOLVE(multi_info_read);
  KMCP_RESOLVE(multi_cleanup);
  KMCP_RESOLVE(slist_append);
  KMCP_RESOLVE(slist_free_all);
  KMCP_RESOLVE(url);
  KMCP_RESOLVE(url_set);
  KMCP_RESOLVE(url_cleanup);
  KMCP_RESOLVE(url_strerror);
#undef KMCP_RESOLVE
  if (!missing.empty()) return Unexpected(Errorf("libcurl is too old: it lacks {}", missing));

  // Reached only when all twenty functions resolved, so easy_strerror is there to describe a
  // failure.
  if (const CURLcode rc = library.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Unexpected(Errorf("cannot initialise libcurl: {}", library.easy_strerror(rc)));
  }
  return &library;
}

}  // namespace

Expected<const Library*> Open() {
  // A failed load is kept too and never retried.
  static const Expected<const Library*> opened = Load();
  return opened;
}

}  // namespace kmcp::korvanta::curl
