// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_LIMITS_RECORD_H
#define SENSOR_TILT_LIBUSB_LIMITS_RECORD_H

#include "descriptor.h"
#include "motor_limits.h"
#include "record_format.h"
#include "sensor_tilt/sensor_runtime.h"

// One change of a sensor's motor, within the limits (motor_limits.h) that
// a record of its changes keeps across runs: a file for each sensor, named
// by the caller (sensor_identity.h), in the user's folder of records
// (record_folder.h). The record must be a regular file of the user's, with
// one name, that neither group nor others may write; anything else at its
// name, or a record that does not read right, is damaged: it is replaced,
// and does not stop the change. It takes no lock: the device's claim, held
// from the judgment until the change is recorded, already keeps a second
// program off the sensor. Where no folder can be used, the change is
// allowed and nothing is kept.
class LimitedChange {
public:
    // Opens the folder of the records; false, said in the diagnostics,
    // where none can be used. Only a record to keep is worth naming the
    // sensor, which may take a request to the device.
    bool open_folder();

    // Judges a change now of the sensor of that name: 0, or why it must
    // wait (status_retry: too soon; status_too_many_changes: it needs its
    // rest). Anything goes where the folder could not be opened.
    sensor_status judge(const char* sensor_name);

    // Records the change as made, the record kept open until the tilt ends:
    // called before the command goes, for a command that may reach the
    // motor counts as a change whether or not its answer ever comes back (a
    // 1414's control request that never completes, a reply lost, the run
    // killed).
    void counted();

    // Puts the record back as it was before counted(), for a command the
    // kernel refused at its submission, which never reached the motor.
    void not_sent();

private:
    bool open_record(const char* name);
    void keep(const MotorHistory& history);

    Descriptor folder_;
    Descriptor record_;
    MotorHistory history_;  // what the record held of this boot
    BootId boot_{};
};

#endif
