// The GStreamer source element for asset addresses, loaded by the web
// process. WebKitGTK's media player fetches only http(s) and blob addresses
// through the page's loader and hands any other address to GStreamer, so a
// media element on a kestrabel-asset address reaches this element. It
// serves exactly what the asset scheme serves: the path is read from the
// address by the same rules and refused unless asset_allowed holds for the
// application data folder named in KESTRABEL_ASSET_APPLICATION_DATA (all of
// it refused when that is unset).

#define PACKAGE "kestrabel"  // GST_PLUGIN_DEFINE names the package

#include <fcntl.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/shell/asset_channel.hpp"

namespace {

// One element instance, laid out the GObject way: `parent` must stay the first member, since the
// same pointer is used as a GstBaseSrc and, through self_of, as an AssetSrc.
struct AssetSrc {
  GstBaseSrc parent;
  // `uri` and `path` are g_malloc'd copies owned by the element; uri_set replaces them as a pair
  // and finalize frees them.
  gchar* uri;
  gchar* path;  // the file the address names, once allowed
  // Open from a successful start until stop, and -1 otherwise.
  int fd;
  // The length measured once in start; growth of the file after that is not seen by get_size or by
  // the end check in fill.
  guint64 size;
};

struct AssetSrcClass {
  GstBaseSrcClass parent_class;
};

// Filled in by asset_src_class_init so that finalize can chain up to the base class.
gpointer parent_class = nullptr;

AssetSrc* self_of(gpointer object) { return reinterpret_cast<AssetSrc*>(object); }

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// The file an asset address names when the asset scheme would serve it.
std::optional<std::string> allowed_path(std::string_view uri) {
  const std::string prefix = std::string(kestrabel::shell::kAssetScheme) + "://localhost";
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  // The slash check ends the host name: an address continuing "://localhostx/a" passes the prefix
  // test but leaves "x/a" and is refused.
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  // Without a query or fragment find_first_of gives npos, and substr then keeps the whole text.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto path = kestrabel::shell::asset_path_of(rest);
  const char* data = g_getenv("KESTRABEL_ASSET_APPLICATION_DATA");
  if (!path || data == nullptr || *data == '\0' || !kestrabel::shell::asset_allowed(*path, data)) return std::nullopt;
  return path->string();
}

// g_free accepts null, so an element that never got an address ends here too. The parent's
// finalize comes last because it releases the instance itself.
void asset_src_finalize(GObject* object) {
  AssetSrc* self = self_of(object);
  g_free(self->uri);
  g_free(self->path);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

// Opens the file that uri_set approved. The path is null when no address was accepted, and the
// pipeline then gets an error message besides the FALSE.
gboolean asset_src_start(GstBaseSrc* base) {
  AssetSrc* self = self_of(base);
  if (self->path == nullptr) {
    GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("not served"), (nullptr));
    return FALSE;
  }
  self->fd = ::open(self->path, O_RDONLY | O_CLOEXEC);
  // The check is made on the open descriptor rather than on the path, so the file examined is the
  // very one that fill reads.
  struct stat info {};
  if (self->fd < 0 || ::fstat(self->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (self->fd >= 0) ::close(self->fd);
    self->fd = -1;
    GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("no such file"), (nullptr));
    return FALSE;
  }
  self->size = static_cast<guint64>(info.st_size);
  return TRUE;
}

gboolean asset_src_stop(GstBaseSrc* base) {
  AssetSrc* self = self_of(base);
  if (self->fd >= 0) ::close(self->fd);
  // Back to -1, so a repeated stop closes nothing twice and get_size no longer reports a length.
  self->fd = -1;
  return TRUE;
}

gboolean asset_src_get_size(GstBaseSrc* base, guint64* size) {
  AssetSrc* self = self_of(base);
  if (self->fd < 0) return FALSE;
  *size = self->size;
  return TRUE;
}

// Seeking needs no work of its own: fill reads at the absolute offset it is given.
gboolean asset_src_is_seekable(GstBaseSrc*) { return TRUE; }

// Fills the buffer from `offset` with pread, looping over short reads. With a size of 10, offset 8
// and length 4, it reads 2 bytes, meets the end of the file, and shrinks the buffer to 2 with
// offsets 8 to 10.
GstFlowReturn asset_src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  AssetSrc* self = self_of(base);
  if (offset >= self->size) return GST_FLOW_EOS;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  gsize done = 0;
  while (done < length) {
    const ssize_t n = ::pread(self->fd, map.data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      gst_buffer_unmap(buffer, &map);
      GST_ELEMENT_ERROR(base, RESOURCE, READ, ("the file could not be read"), (nullptr));
      return GST_FLOW_ERROR;
    }
    // The file ended before `length` bytes; what was read so far is still delivered.
    if (n == 0) break;
    done += static_cast<gsize>(n);
  }
  gst_buffer_unmap(buffer, &map);
  // Nothing was read although the offset lay below the recorded size, as when the file shrank
  // after start: that counts as the end of the stream.
  if (done == 0) return GST_FLOW_EOS;
  gst_buffer_resize(buffer, 0, static_cast<gssize>(done));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + done;
  return GST_FLOW_OK;
}

void asset_src_class_init(gpointer klass, gpointer) {
  parent_class = g_type_class_peek_parent(klass);
  static_cast<GObjectClass*>(klass)->finalize = asset_src_finalize;
  auto* element = static_cast<GstElementClass*>(klass);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Kestrabel asset source", "Source/File",
                                        "Reads the local files the asset channel serves", "Kestrabel");
  auto* base = static_cast<GstBaseSrcClass*>(klass);
  base->start = asset_src_start;
  base->stop = asset_src_stop;
  base->get_size = asset_src_get_size;
  base->is_seekable = asset_src_is_seekable;
  base->fill = asset_src_fill;
}

void asset_src_init(GTypeInstance* instance, gpointer) {
  AssetSrc* self = self_of(instance);
  self->uri = nullptr;
  self->path = nullptr;
  // Zero is a valid descriptor, so the zeroed memory of a new instance would pass for an open
  // file.
  self->fd = -1;
  self->size = 0;
}

GstURIType uri_type(GType) { return GST_URI_SRC; }

const gchar* const* uri_protocols(GType) {
  // Static because the caller keeps only the pointer; the null entry ends the list.
  static const gchar* const protocols[] = {"kestrabel-asset", nullptr};
  return protocols;
}

gchar* uri_get(GstURIHandler* handler) { return g_strdup(self_of(handler)->uri); }

gboolean uri_set(GstURIHandler* handler, const gchar* uri, GError** error) {
  AssetSrc* self = self_of(handler);
  // A null address is treated as empty text, which lacks the prefix and is refused. The check runs
  // before anything is freed, so a refused address leaves the earlier pair in place.
  const auto path = allowed_path(uri != nullptr ? uri : "");
  if (!path) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_REFERENCE, "not served");
    return FALSE;
  }
  g_free(self->uri);
  g_free(self->path);
  self->uri = g_strdup(uri);
  self->path = g_strdup(path->c_str());
  return TRUE;
}

void asset_src_uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = uri_type;
  handler->get_protocols = uri_protocols;
  handler->get_uri = uri_get;
  handler->set_uri = uri_set;
}

GType asset_src_get_type() {
  // The static local makes the registration happen once, even with several threads calling;
  // GObject does not accept the same type name a second time.
  static const GType type = [] {
    const GType t = g_type_register_static_simple(GST_TYPE_BASE_SRC, "KestrabelAssetSrc", sizeof(AssetSrcClass),
                                                  asset_src_class_init, sizeof(AssetSrc), asset_src_init,
                                                  GTypeFlags{});
    const GInterfaceInfo uri_handler{asset_src_uri_handler_init, nullptr, nullptr};
    g_type_add_interface_static(t, GST_TYPE_URI_HANDLER, &uri_handler);
    return t;
  }();
  return type;
}

gboolean plugin_init(GstPlugin* plugin) {
  // The rank lets GStreamer choose this element by itself when it looks for a source that handles
  // the protocol in uri_protocols.
  return gst_element_register(plugin, "kestrabelassetsrc", GST_RANK_PRIMARY, asset_src_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kestrabelasset, "Kestrabel's asset addresses", plugin_init,
                  "1.0", "Proprietary", "Kestrabel", "Kestrabel")
