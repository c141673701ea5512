/*
 * Describes a batch's arguments, and the confirmation that may follow its actions, as tables tying
 * each JSON name to a struct member and the text shown for it. Limits that span fields or bound a
 * number, such as a region requiring ocr=true or a timeout of 0 to 60, stand here as wording and
 * are not passed to the table as checks.
 */
#include "app/macos/steps/do_args.h"

#include "app/macos/core/schema.h"

namespace app::macos::steps {

using namespace record;

const Record<Confirmation>& Confirmation::record() {
    using A = Confirmation;
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const Record<A> rec{
        "Confirmation",
        "macos::steps::Confirmation",
        true,
        {
            required_text("text", &A::text, "Text to wait for in the window."),
            opt_text("window", &A::window,
                     "Overrides the batch window. Required if the actions target different "
                     "windows."),
            flag("gone", &A::gone, false, "Wait for the text to disappear instead."),
            opt_number("timeout", &A::timeout, "Seconds to wait, from 0 to 60. Defaults to 5."),
            flag("ocr", &A::ocr, false, "Match text in screen pixels using Vision OCR."),
            opt_text("region", &A::region,
                     "Optional l,t,r,b region in screen points, clipped to the target window. "
                     "Requires ocr=true."),
        }};
    return rec;
}

const Record<DoArgs>& DoArgs::record() {
    using A = DoArgs;
    // The 40 in the steps text does not follow MAX_STEPS, which check_shape tests the count
    // against, so a change to one needs the other.
    static const Record<A> rec{
        "DoArgs",
        "macos::steps::DoArgs",
        true,
        {
            json_list("steps", &A::steps,
                      "Ordered steps, each an object with one tool name. Maximum 40."),
            flag("stop_on_error", &A::stop_on_error, true,
                 "Stop on the first failing step. Defaults to true."),
            flag("observe", &A::observe, true,
                 "Return one screen diff after the batch. Defaults to true."),
            opt_text("window", &A::window,
                     "Optional window to observe. Actions use the window or target in each "
                     "step."),
            opt_record("wait_for", &A::wait_for,
                       "After the actions succeed, wait for confirmation text before returning "
                       "the final diff."),
        }};
    return rec;
}

} // namespace app::macos::steps
