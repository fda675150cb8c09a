#pragma once
// Qt's raster engine, which paints every QWidget, splits a fill or blend of more than about 96
// rows into up to four pieces, hands them to QThreadPool::globalInstance() and waits for them.
// For the small areas our windows animate 30 times a second, waking those threads costs far
// more than the drawing itself (on the update prompt's companion window: 13-14 % of a core
// with the pool's default eight threads, 7-9 % with one).
//
// limitRasterThreads() leaves the global pool one thread. Call it once, after creating the
// application object. The pool's single thread then also runs whatever else is queued there,
// and a paint waits behind it: a program that calls this must never queue blocking work on
// QThreadPool::globalInstance() (nor QtConcurrent::run without a pool of its own); the blocking
// work of ui/Task.h runs on threads of its own.
namespace tovrin::ui {

void limitRasterThreads();

}  // namespace tovrin::ui
