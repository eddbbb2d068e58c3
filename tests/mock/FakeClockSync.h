/*
 * Replaces the reader behind ClockSync with one that returns a test's own state, from construction
 * until destruction. The static builders make synchronised, unsynchronised and unanswered states
 * to assign to it.
 */
#pragma once

#include "ClockSync.h"

#include <QMetaType>

// Stands in for the system's clock-discipline state while it lives; the test sets `state` as it likes.
struct FakeClockSync
{
    ClockSync::KernelState state = Synced();

    FakeClockSync()
    {
        // Reads the member at each call, so a changed state counts from the next read on.
        ClockSync::SetReader([this] { return state; });
    }
    ~FakeClockSync() { ClockSync::ResetReader(); }
    // The reader holds this object's address, and a copy's destructor would reset the reader too
    // early.
    FakeClockSync(const FakeClockSync&) = delete;
    FakeClockSync& operator=(const FakeClockSync&) = delete;

    static ClockSync::KernelState Synced(long esterrorUs = 1500, long maxerrorUs = 250000)
    {
        ClockSync::KernelState k;
        k.answered = true;
        k.result = ClockSync::TimeOk;
        k.esterrorUs = esterrorUs;
        k.maxerrorUs = maxerrorUs;
        return k;
    }
    static ClockSync::KernelState Unsynced()
    {
        ClockSync::KernelState k;
        k.answered = true;
        k.result = ClockSync::TimeError;
        k.status = ClockSync::StaUnsync;
        k.esterrorUs = ClockSync::PhaseLimitUs;
        k.maxerrorUs = ClockSync::PhaseLimitUs;
        return k;
    }
    static ClockSync::KernelState NoAnswer(const QString& why)
    {
        ClockSync::KernelState k;
        k.failure = why;
        return k;
    }
};

Q_DECLARE_METATYPE(ClockSync::KernelState)
