// The sensor runtime on libfreenect, for a real sensor on Linux. Only the
// motor is opened: it is quick, and leaves the cameras to other programs.
//
// The open flags select nothing here: whatever they are (the program passes
// 2), the runtime opens the motor of the first sensor and nothing else.

#define SENSOR_RUNTIME_IMPLEMENTATION
#include "sensor_runtime.h"

#include <libfreenect.h>

#include <cstdint>

#include "freenect_statuses.h"
#include "tilt_degrees.h"
#include "usb_diagnosis.h"

namespace {

freenect_context* context = nullptr;
freenect_device* device = nullptr;

// libfreenect writes its messages to standard error unless told otherwise,
// and the program's console carries nothing but its own dialogue.
void discard_log(freenect_context*, freenect_loglevel, const char*) {}

sensor_status status_for(MotorProblem problem)
{
    switch (problem) {
    case MotorProblem::no_sensor:
        return status_no_sensor;
    case MotorProblem::no_permission:
        return status_no_permission;
    case MotorProblem::not_reachable:
        break;
    }
    return status_motor_not_reachable;
}

void release()
{
    if (device != nullptr)
        freenect_close_device(device);
    if (context != nullptr)
        freenect_shutdown(context);
    device = nullptr;
    context = nullptr;
}

}  // namespace

extern "C" {

sensor_status SENSOR_RUNTIME_CALL sensor_open(std::uint32_t)
{
    release();
    if (freenect_init(&context, nullptr) < 0) {
        context = nullptr;
        return status_library_failed;
    }
    freenect_set_log_callback(context, discard_log);
    freenect_set_log_level(context, FREENECT_LOG_FATAL);
    freenect_select_subdevices(context, FREENECT_DEVICE_MOTOR);

    if (freenect_num_devices(context) <= 0 || freenect_open_device(context, &device, 0) < 0) {
        device = nullptr;
        release();
        return status_for(diagnose_motor());
    }
    return 0;
}

sensor_status SENSOR_RUNTIME_CALL sensor_tilt(std::int32_t value)
{
    if (device == nullptr)
        return status_not_open;
    if (freenect_set_tilt_degs(device, tilt_degrees(value)) < 0)
        return status_tilt_failed;
    return 0;
}

void SENSOR_RUNTIME_CALL sensor_close(void)
{
    release();
}

}  // extern "C"
