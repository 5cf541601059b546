/* The GStreamer plug-in "fcreplay": the fcreplaydec element and the
 * typefinder for Future Composer modules. */
#include "fcreplayDec.h"
#include "fcreplayTypeFind.h"

#ifndef FCREPLAY_GST_VERSION
#define FCREPLAY_GST_VERSION "0"
#endif

static gboolean plugin_init(GstPlugin *plugin) {
  gboolean ok = fcreplay_type_find_register(plugin);
  ok &= gst_element_register(plugin, "fcreplaydec", GST_RANK_PRIMARY, FCREPLAY_TYPE_DEC);
  return ok;
}

#define PACKAGE "fcreplay"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, fcreplay,
                  "Amiga Future Composer modules (SMOD and FC14)", plugin_init,
                  FCREPLAY_GST_VERSION, "MIT/X11", "fcreplay", "fcreplay")
