// Page serving: the custom URI scheme that hands the embedded files to the
// web view, decompressed per request.
#include "app_internal.hpp"

namespace shell {

bool is_local_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kOrigin);
  // The prefix alone is not enough: the origin must be the whole URI or be followed by '/', so a
  // longer host name or an added port that merely starts with the same text is refused.
  return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/');
}

// ---- the custom scheme ----------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_local_uri(uri)) {
    // WebKit does not take the GError over, so it is freed here after the request has been
    // finished with it.
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is resolved like "/", which leads to the index page.
  const AssetEntry* entry = resolve_asset(app->package().assets, path ? path : "/");
  // A missing entry is turned into a failed Result, so it shares the error path of a failed
  // decompression, and past that check entry is known to be non-null.
  auto bytes = entry ? brotli_decompress(entry->data, entry->size)
                     : Result<std::vector<std::uint8_t>>(Error{"no index page"});
  if (!bytes) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The type has to be worked out before the next line moves the bytes away.
  std::string type(media_type_for(entry->path, bytes.value()));
  // The GBytes borrows the vector's buffer without copying it. The vector therefore lives on the
  // heap and is deleted by the free function when the last reference to the bytes goes, which may
  // be after this function returns.
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes.value()));
  GBytes* gb = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                          [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  // The page's fetch() sees only real headers, so the type goes there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  // These drop only our own references; the request, response and stream hold theirs for as long
  // as they need them. The headers are not released here because the response took ownership of
  // them.
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

}  // namespace shell
