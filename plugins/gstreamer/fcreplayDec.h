/* fcreplaydec: a GStreamer element that plays a Future Composer module
 * (SMOD or FC14) as interleaved stereo PCM, through the fcreplay library. */
#ifndef FCREPLAY_GST_FCREPLAYDEC_H
#define FCREPLAY_GST_FCREPLAYDEC_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define FCREPLAY_TYPE_DEC (fcreplay_dec_get_type())
G_DECLARE_FINAL_TYPE(FcreplayDec, fcreplay_dec, FCREPLAY, DEC, GstElement)

/* The caps of a module file, as the typefinder names them. */
#define FCREPLAY_MODULE_CAPS "audio/x-future-composer"

G_END_DECLS

#endif
