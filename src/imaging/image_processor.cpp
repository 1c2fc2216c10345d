/*
 * Fills the luminance tables before any member conversion can run.
 */
#include "image_processor.h"

#include "luminance.h"

namespace tqr {

// Every construction repeats this call.
TQRImageProcessor::TQRImageProcessor() { FillLuminanceTables(); }

}  // namespace tqr
