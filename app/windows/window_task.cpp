/*
 * Window tasks pass straight to UiTask::Run and failures to UiFailure::Report; the header's typed
 * Run arrives here through RunVoid.
 */
#include "app/windows/window_task.h"

#include "app/viewmodels/ui_async.h"

namespace selvano {

void WindowTask::RunVoid(QObject* context, std::function<void()> work, std::function<void()> then, Failed failed) {
    UiTask::Run(context, std::move(work), std::move(then), std::move(failed));
}

void WindowTask::Report(std::exception_ptr failure) noexcept { UiFailure::Report(failure); }

}  // namespace selvano
