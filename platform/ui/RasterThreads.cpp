/*
 * Caps Qt's global thread pool at one thread.
 */
#include "RasterThreads.h"

#include <QThreadPool>

namespace tovrin::ui {

void limitRasterThreads() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

}  // namespace tovrin::ui
