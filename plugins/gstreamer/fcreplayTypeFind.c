/* The typefinder: recognises SMOD and FC14 modules by their content, with the
 * library's own probe, and names them audio/x-future-composer. */
#include "fcreplayTypeFind.h"

#include "fcreplayDec.h"

#include <fcreplay/fcreplay.h>

/* The head that the probe reads at most: the FC14 header (180 bytes) and the
 * longest track table it looks at (5042 steps of 13 bytes). */
#define PEEK_BYTES (180 + 13 * 5042)
#define SMALLEST_PEEK 8

static void fcreplay_type_find(GstTypeFind *find, gpointer user_data) {
  (void)user_data;
  guint64 length = gst_type_find_get_length(find);
  guint size = PEEK_BYTES;
  if (length > 0 && length < size)
    size = (guint)length;
  const guint8 *data = NULL;
  /* Near the end of a stream of unknown length less may be there. */
  while (size >= SMALLEST_PEEK && !(data = gst_type_find_peek(find, 0, size)))
    size /= 2;
  if (!data)
    return;
  fcreplay_probe_result result = fcreplay_probe(data, size, length);
  if (result.variant == FCREPLAY_VARIANT_NONE || result.confidence <= 0)
    return;
  guint confidence = MIN((guint)result.confidence, 100u);
  guint probability =
      GST_TYPE_FIND_MINIMUM + (GST_TYPE_FIND_MAXIMUM - GST_TYPE_FIND_MINIMUM) * confidence / 100;
  gst_type_find_suggest_empty_simple(find, probability, FCREPLAY_MODULE_CAPS);
}

gboolean fcreplay_type_find_register(GstPlugin *plugin) {
  /* The file name extensions that the library knows, as hints. */
  GString *extensions = g_string_new(NULL);
  for (const char *const *e = fcreplay_extensions(); e && *e; e++)
    g_string_append_printf(extensions, "%s%s", extensions->len ? "," : "", *e);
  GstCaps *caps = gst_caps_new_empty_simple(FCREPLAY_MODULE_CAPS);
  gboolean ok = gst_type_find_register(plugin, "audio/x-future-composer", GST_RANK_PRIMARY,
                                       fcreplay_type_find, extensions->str, caps, NULL, NULL);
  gst_caps_unref(caps);
  g_string_free(extensions, TRUE);
  return ok;
}
