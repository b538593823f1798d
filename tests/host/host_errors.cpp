// Result codes, the facility registry and error formatting; progress
// callbacks with the progress function on the host's side.
#include "host_sections.h"

#include <stdio.h>
#include <string.h>

namespace host {
namespace {

// "<result> \"<text>\"" of one FormatError call into a 64-byte buffer.
LONG sayFormat(ECode code, ErrLookupType kind, LONG size) {
    // FormatError is told size and not the real length of this buffer, so a caller must keep size
    // at 64 or below. Zero would also be a valid size, with nothing to write.
    char buffer[64];
    memset(buffer, '#', sizeof buffer);
    const LONG r = FormatError(code, kind, buffer, size);
    // The '#' fill acts as a marker. If the first byte still holds it, the buffer has no
    // terminator and must not be printed with %s. A text that itself began with '#' would be
    // reported as nothing written.
    const bool written = buffer[0] != '#';
    if (written)
        say("errors: FormatError(0x%08lX, %d, %ld) = %ld \"%s\"",
            static_cast<unsigned long>(static_cast<ULONG>(code)), static_cast<int>(kind),
            static_cast<long>(size), static_cast<long>(r), buffer);
    else
        say("errors: FormatError(0x%08lX, %d, %ld) = %ld, nothing written",
            static_cast<unsigned long>(static_cast<ULONG>(code)), static_cast<int>(kind),
            static_cast<long>(size), static_cast<long>(r));
    return r;
}

// The host's own facility, with a code listed twice.
const ZQ_ECodeDescription kHostTable[] = {
    {1, "Host code one"},
    {1, "Host code one, second row"},
    {7, "Host code seven"},
};

} // namespace

void runErrors() {
    beginSection("errors");
    // Composition and decomposition.
    HOST_CHECK(docrt::makeECode(2, 2, 11) == static_cast<ECode>(0x8202000Bu));
    // The three parts of 0x80070057: the top two bits are binary 10, which is 2, the next field
    // holds 7, and the low 16 bits hold 0x57. The composed 0x8202000B above also carries the bit
    // 0x02000000, which 0x80070057 lacks.
    HOST_CHECK(docrt::ecodeSeverity(static_cast<ECode>(0x80070057u)) == 2);
    HOST_CHECK(docrt::ecodeFacility(static_cast<ECode>(0x80070057u)) == 7);
    HOST_CHECK(docrt::ecodeCode(static_cast<ECode>(0x80070057u)) == 0x57);
    HOST_CHECK(!docrt::isLibraryECode(0) &&
               !docrt::isLibraryECode(static_cast<ECode>(0x80070057u)));
    HOST_CHECK(docrt::isLibraryECode(docrt::osErrorCode(5)));

    // ErrFillString.
    char buffer[16];
    // A null buffer turns the call into a measurement: three characters and the terminator make 4.
    // The length -1 stands for a text that runs to its own terminator.
    HOST_CHECK(ErrFillString(nullptr, 0, "abc", -1) == 4);
    memset(buffer, '#', sizeof buffer);
    // With 2 bytes there is room for one character and the terminator, and the result counts both.
    HOST_CHECK(ErrFillString(buffer, 2, "abc", -1) == 2 && strcmp(buffer, "a") == 0);
    HOST_CHECK(ErrFillString(buffer, 10, nullptr, -1) == 1 && buffer[0] == '\0');
    // An explicit length counts the terminator too, so 3 takes "ab" from "abcdef" even though the
    // buffer has room for more.
    HOST_CHECK(ErrFillString(buffer, 10, "abcdef", 3) == 3 && strcmp(buffer, "ab") == 0);
    // The previous call left "ab" here. Without a new fill, the next check could not tell an
    // untouched buffer from an old text.
    memset(buffer, '#', sizeof buffer);
    HOST_CHECK(ErrFillString(buffer, 0, "abc", -1) == 0 && buffer[0] == '#');
    say("errors: ErrFillString measures 4, cuts \"abc\" to \"a\" in 2 bytes");

    // Before any registration no facility has a name, and facility 13's
    // table is not reached yet.
    HOST_CHECK(sayFormat(docrt::kErrIOInvalidSeekMode, errLookupFacility, 64) == 0);
    HOST_CHECK(sayFormat(docrt::kErrFBTooManyRectangles, errLookupMessage, 64) == 0);
    // Null and size 0 measure here as well. This message is found before any registration, so it
    // does not depend on the facility registry.
    HOST_CHECK(FormatError(docrt::kErrIOInvalidSeekMode, errLookupMessage, nullptr, 0) == 18);
    // Code 0 gives negative results although the buffer has 16 bytes, so a caller cannot read the
    // sign as a sure sign of a short buffer. A lookup kind of 3 and a code from outside the
    // library both give -1 below.
    HOST_CHECK(sayFormat(0, errLookupSeverity, 16) == -8);
    HOST_CHECK(sayFormat(0, errLookupMessage, 16) == -3);
    HOST_CHECK(sayFormat(docrt::kFailIO, errLookupSeverity, 4) == 4);
    HOST_CHECK(sayFormat(docrt::kErrIOInvalidSeekMode, static_cast<ErrLookupType>(3), 64) == -1);
    HOST_CHECK(sayFormat(static_cast<ECode>(0x80070057u), errLookupFacility, 64) == -1);
    HOST_CHECK(sayFormat(docrt::kErrFBInvalidArgument, errLookupMessage, 64) == 17);

    // The first registration enters the built-in facilities; the host's
    // facility 300 has its own table, searched in order, with the common
    // table behind it.
    HOST_CHECK(RegisterFacilityErrorInfo(300, kHostTable, 3, "Host facility") == 0);
    // A repeated registration also returns 0 but replaces nothing: the name lookup below still
    // expects 14, which is "Host facility" with its terminator. The result alone therefore does
    // not tell a caller whether the entry was taken.
    HOST_CHECK(RegisterFacilityErrorInfo(300, nullptr, 0, "ignored, already present") == 0);
    HOST_CHECK(RegisterFacilityErrorInfo(13, kHostTable, 3, "ignored, built in") == 0);
    const ECode hostSeven = docrt::makeECode(docrt::kSeverityWarning, 300, 7);
    const ECode hostOne = docrt::makeECode(docrt::kSeverityError, 300, 1);
    const ECode hostSeekPos = docrt::makeECode(docrt::kSeverityError, 300, 12);
    HOST_CHECK(sayFormat(hostSeven, errLookupSeverity, 64) == 8);
    HOST_CHECK(sayFormat(hostSeven, errLookupFacility, 64) == 14);
    HOST_CHECK(sayFormat(hostSeven, errLookupMessage, 64) == 16);
    // Code 1 stands in two rows and the first one wins: "Host code one" is 13 characters, so 14
    // with the terminator. The second row would give 26.
    HOST_CHECK(sayFormat(hostOne, errLookupMessage, 64) == 14);
    // Code 12 has no row in kHostTable, so the search goes on to the common table and finds a text
    // of 17 bytes there.
    HOST_CHECK(sayFormat(hostSeekPos, errLookupMessage, 64) == 17);
    HOST_CHECK(sayFormat(docrt::kErrIOInvalidSeekMode, errLookupFacility, 64) == 13);
    // The same call returned 0 before the registration. These two results depend on the order of
    // the steps, so no registration may be moved ahead of the earlier block.
    HOST_CHECK(sayFormat(docrt::kErrFBTooManyRectangles, errLookupMessage, 64) == 30);
    HOST_CHECK(sayFormat(docrt::kErrFBRectanglesIntersect, errLookupFacility, 64) == 13);
    HOST_CHECK(sayFormat(docrt::kErrInsufficientMemory, errLookupFacility, 64) == 7);
    HOST_CHECK(sayFormat(docrt::kFailIOInit, errLookupMessage, 64) == 31);
    HOST_CHECK(sayFormat(docrt::osErrorCode(5), errLookupFacility, 64) == 17);
    HOST_CHECK(sayFormat(docrt::makeECode(1, 1, 1003), errLookupFacility, 64) == 17);
    HOST_CHECK(sayFormat(docrt::makeECode(1, 1, 1003), errLookupMessage, 64) == 20);

    // Facility 500: the system's own text, which differs per system; only
    // its presence is checked.
    char system[256] = "";
    // Measure first, then fill. The two results agree only if the system's text fits into the 256
    // bytes; a longer one would be cut and fail the comparison below.
    const LONG needed = FormatError(docrt::osErrorCode(5), errLookupMessage, nullptr, 0);
    const LONG got = FormatError(docrt::osErrorCode(5), errLookupMessage, system, sizeof system);
    HOST_CHECK(needed > 1 && got == needed && static_cast<LONG>(strlen(system)) + 1 == got);
    say("errors: facility 500 takes its text from the system: %s", got > 1 ? "yes" : "no");

    // Removed again: the name is gone and the common table answers.
    HOST_CHECK(UnRegisterFacilityErrorInfo(300) == 0);
    // Removing a facility that is no longer there also returns 0.
    HOST_CHECK(UnRegisterFacilityErrorInfo(300) == 0);
    HOST_CHECK(sayFormat(hostSeven, errLookupFacility, 64) == 0);
    HOST_CHECK(sayFormat(hostOne, errLookupMessage, 64) == 17);
    endSection();
}

// ---------------------------------------------------------------------------
// The host's progress function.
namespace {

// The one log behind recordProgress, shared by all callbacks that use it. The user value printed
// with each event tells them apart.
struct ProgressLog {
    char line[512];
    // Length of the text in line without its terminator, and so the place where the next item
    // goes.
    size_t used;
    int events;
    LONG answer;
};
ProgressLog progressLog;

} // namespace

LONG DOCRT_CDECL recordProgress(ULONG event, ULONG value, LONG_PTR user) {
    char item[48];
    sprintf(item, " (%lu,%lu,%ld)", static_cast<unsigned long>(event),
            static_cast<unsigned long>(value), static_cast<long>(user));
    const size_t n = strlen(item);
    if (progressLog.used + n + 1 < sizeof progressLog.line) {
        memcpy(progressLog.line + progressLog.used, item, n + 1);
        progressLog.used += n;
    }
    ++progressLog.events;
    return progressLog.answer;
}

// Leaves answer alone, so a value set once holds across several reports.
void clearProgress() {
    progressLog.used = 0;
    progressLog.line[0] = '\0';
    progressLog.events = 0;
}

// Prints and then empties the log, so each label covers just the events since the previous report.
void sayProgress(const char* label) {
    say("progress %s:%s", label, progressLog.events ? progressLog.line : " no events");
    clearProgress();
}

void setProgressAnswer(LONG answer) {
    progressLog.answer = answer;
}

void runProgress() {
    beginSection("progress");
    clearProgress();
    // The callback classes return 1 when they do not ask the function. With 77 as its answer, the
    // checks can tell from a result whether the function was called.
    setProgressAnswer(77);
    {
        DCallback silent;
        HOST_CHECK(silent.function == nullptr && silent.user == 0);
        HOST_CHECK(silent.Tick(5) == 1); // no function: silent
        silent.SetExtCallBack(recordProgress, 1);
        HOST_CHECK(silent.function == recordProgress && silent.user == 1);
        // A step of 0 keeps the callback quiet even with a function set: Tick returns 1, not 77.
        silent.Start(100, 0);
        HOST_CHECK(silent.Tick(50) == 1);
        silent.Finish();
        sayProgress("Start(100, 0)");

        DCallback callback;
        callback.SetExtCallBack(recordProgress, 2);
        callback.Start(100, 10);
        LONG lastAnswer = 0;
        for (int i = 0; i < 12; ++i)
            lastAnswer = callback.Tick(10);
        callback.Finish();
        // Twelve ticks offer 120 units for a total of 100. The position ends at 100, and the last
        // tick, past the total, returns 1 without asking the function.
        HOST_CHECK(callback.position == 100 && lastAnswer == 1);
        sayProgress("Start(100, 10), 12 x Tick(10), Finish");

        callback.Start(100, 10);
        HOST_CHECK(callback.Tick(250) == 77); // the function's answer comes back
        callback.Tick(1);
        callback.Tick(1);
        sayProgress("Tick(250), Tick(1), Tick(1)");

        callback.Start(100, 10);
        for (int i = 0; i < 12; ++i)
            callback.Tick(1);
        sayProgress("12 x Tick(1) with step 10");

        callback.Start(1000, 4, 1000);
        // Each Start overwrites step, so it is read before the next one. The first result, 0, is
        // the silent step from above; the second, 16384, is larger than the total of 1000.
        const ULONG tooFine = callback.step;
        callback.Start(1000, 4, 20000);
        const ULONG coarse = callback.step;
        callback.Start(1000, 100000, 1);
        const ULONG least = callback.step;
        say("progress: steps from Start(1000, a, b): (4, 1000) %lu, (4, 20000) %lu, (100000, 1) "
            "%lu",
            static_cast<unsigned long>(tooFine), static_cast<unsigned long>(coarse),
            static_cast<unsigned long>(least));
        HOST_CHECK(tooFine == 0 && coarse == 16384 && least == 1);
        sayProgress("three-argument Start");

        // DAutoFinishCallback finishes at the end of its scope.
        callback.Start(10, 1);
        callback.Tick(4);
        {
            // The inner braces matter: the destructor has to run before sayProgress prints, with 6
            // of the 10 units still open.
            DAutoFinishCallback autoFinish(&callback);
            HOST_CHECK(autoFinish.callback == &callback);
        }
        { DAutoFinishCallback none(nullptr); }
        DCallback stepless;
        stepless.SetExtCallBack(recordProgress, 3);
        stepless.Start(10, 0);
        { DAutoFinishCallback quiet(&stepless); }
        sayProgress("DAutoFinishCallback after Tick(4) of 10, then over null and step 0");
    }

    // A cascade of 4 sub-operations of 100 units each.
    {
        DCallbackCascade cascade;
        HOST_CHECK(cascade.function == nullptr && cascade.index == 0 && cascade.count == 1 &&
                   cascade.units == 1 && cascade.base == 0);
        HOST_CHECK(cascade.internal.function == DCallbackCascade::INTERNAL_CALLBACK);
        // The internal callback carries the address of its cascade as the user value. That is how
        // INTERNAL_CALLBACK, which has no object of its own, finds the cascade to update.
        HOST_CHECK(cascade.internal.user == reinterpret_cast<LONG_PTR>(&cascade));
        HOST_CHECK(cascade.InitInternalCallBack(2, 2) == 1); // no function yet
        HOST_CHECK(cascade.CheckInternalCallBack(1) == 1 && cascade.FinishInternalCallBack() == 1);
        cascade.SetExtCallBack(recordProgress, 4);
        HOST_CHECK(cascade.InitInternalCallBack(4, 100) == 77);
        for (int sub = 0; sub < 2; ++sub) { // two sub-operations run to their end
            // A sub-operation counts in its own units, here 200, and the cascade scales them to
            // its share of 100. Each Finish moves index on by one and base by 100, which gives 2
            // and 200 after the loop.
            cascade.internal.Start(200, 50);
            cascade.internal.Tick(200);
            cascade.internal.Finish();
        }
        HOST_CHECK(cascade.index == 2 && cascade.base == 200);
        cascade.internal.Start(200, 50);
        HOST_CHECK(cascade.internal.Tick(50) == 77); // reported as 200 + 25
        HOST_CHECK(cascade.CheckInternalCallBack(1) == 77);
        // The argument sets the place in the cascade: 3 x 100 gives a base of 300, although the
        // third sub-operation stopped at 50 of 200.
        HOST_CHECK(cascade.CheckInternalCallBack(3) == 77 && cascade.base == 300);
        HOST_CHECK(cascade.FinishInternalCallBack() == 77);
        sayProgress("cascade 4 x 100");

        // Called directly, as the internal callback's function.
        const LONG_PTR self = reinterpret_cast<LONG_PTR>(&cascade);
        HOST_CHECK(DCallbackCascade::INTERNAL_CALLBACK(1, 0, self) == 1);
        HOST_CHECK(DCallbackCascade::INTERNAL_CALLBACK(2, 0, self) == 77);
        HOST_CHECK(DCallbackCascade::INTERNAL_CALLBACK(3, 0, self) == 1 && cascade.index == 4);
        sayProgress("INTERNAL_CALLBACK events 1, 2, 3");

        // Copies report to themselves.
        DCallbackCascade copy(cascade);
        // A plain memberwise copy would keep the address of the original here, and progress made
        // on the copy would then move the original's index.
        HOST_CHECK(copy.internal.user == reinterpret_cast<LONG_PTR>(&copy));
        HOST_CHECK(copy.base == cascade.base && copy.function == recordProgress);
        DCallbackCascade assigned;
        assigned = cascade;
        HOST_CHECK(assigned.internal.user == reinterpret_cast<LONG_PTR>(&assigned));
        HOST_CHECK(assigned.count == 4 && assigned.units == 100 && assigned.user == 4);
    }

    // DCallbackCascade2DCallback drives a plain callback.
    {
        DCallback target;
        target.SetExtCallBack(recordProgress, 5);
        const LONG_PTR t = reinterpret_cast<LONG_PTR>(&target);
        HOST_CHECK(DCallbackCascade2DCallback(1, 50, t) == 1);
        HOST_CHECK(target.total == 50 && target.step == 1 && target.position == 0);
        // Puts the position at 30, so the next check shows that event 2 carries an absolute
        // position: 37 and not 67. A lower value, 20, is still answered by the function but does
        // not move the position back.
        target.Tick(30);
        HOST_CHECK(DCallbackCascade2DCallback(2, 37, t) == 77 && target.position == 37);
        HOST_CHECK(DCallbackCascade2DCallback(2, 20, t) == 77 && target.position == 37);
        HOST_CHECK(DCallbackCascade2DCallback(3, 0, t) == 1);
        HOST_CHECK(DCallbackCascade2DCallback(9, 0, t) == 1);
        HOST_CHECK(DCallbackCascade2DCallback(2, 1, 0) == 1); // null target
        sayProgress("DCallbackCascade2DCallback");

        // A cascade whose sub-operations report into a plain callback.
        DCallbackCascade cascade;
        // Progress now passes through two levels: the internal callback reports to the cascade,
        // the cascade to DCallbackCascade2DCallback, and that to target, which calls
        // recordProgress with user 5.
        cascade.SetExtCallBack(DCallbackCascade2DCallback, t);
        cascade.InitInternalCallBack(2, 10);
        cascade.internal.Start(4, 1);
        cascade.internal.Tick(2);
        cascade.internal.Finish();
        cascade.CheckInternalCallBack(1);
        cascade.FinishInternalCallBack();
        // Two sub-operations of 10 units make the total 20. One of them ran to its end, so the
        // position is 10, and FinishInternalCallBack does not push it to 20.
        HOST_CHECK(target.total == 20 && target.position == 10);
        sayProgress("cascade into DCallbackCascade2DCallback");
    }
    // The log and its answer outlive this section, and the frame buffer copies report to
    // recordProgress too, so 77 must not stay behind.
    setProgressAnswer(0);
    endSection();
}

} // namespace host
