/* The typefinder for Future Composer modules. */
#ifndef FCREPLAY_GST_TYPEFIND_H
#define FCREPLAY_GST_TYPEFIND_H

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean fcreplay_type_find_register(GstPlugin *plugin);

G_END_DECLS

#endif
