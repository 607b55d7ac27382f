// Real-time scheduling: SCHED_FIFO by the process's own right, else rtkit's
// MakeThreadRealtime over the system bus (which wants RLIMIT_RTTIME set, so
// that a runaway thread is stopped); mlockall for the memory. libdbus is
// opened only when rtkit is asked: linked, it and what it brings would load
// into every program that links the platform (wordrt-kit too).
#include "platform/realtime.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include <dbus/dbus.h>

namespace {

// Low in the real-time range: above every normal task, below the kernel's
// own threads and an audio server's.
constexpr int kWantedPriority = 10;
// rtkit's limit on a real-time thread's CPU time without a block (its own
// default is 200 ms): the process gets SIGKILL beyond it, so a hang never
// holds a CPU.
constexpr rlim_t kRtTimeUs = 200000;

char fields[64];
bool asked = false;
bool granted = false;

bool ByOwnRight(int& priority) {
  rlimit limit{};
  int wanted = kWantedPriority;
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(wanted) && geteuid() != 0) {
    wanted = static_cast<int>(limit.rlim_cur);
  }
  if (wanted < 1) return false;
  sched_param param{};
  param.sched_priority = wanted;
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) return false;
  priority = wanted;
  return true;
}

// libdbus's functions used here, from the library opened at run time.
struct Dbus {
#define WORDRT_DBUS_FUNCTIONS(X)                                                                          \
  X(dbus_error_init) X(dbus_error_free) X(dbus_bus_get_private) X(dbus_connection_set_exit_on_disconnect) \
  X(dbus_message_new_method_call) X(dbus_message_append_args) X(dbus_connection_send_with_reply_and_block) \
  X(dbus_message_iter_init) X(dbus_message_iter_get_arg_type) X(dbus_message_iter_recurse)                \
  X(dbus_message_iter_get_basic) X(dbus_message_unref) X(dbus_message_get_type) X(dbus_connection_close)  \
  X(dbus_connection_unref)
#define WORDRT_DBUS_POINTER(name) decltype(&::name) name = nullptr;
  WORDRT_DBUS_FUNCTIONS(WORDRT_DBUS_POINTER)
#undef WORDRT_DBUS_POINTER
};

// False when libdbus cannot be opened or lacks a function.
bool OpenDbus(Dbus& d) {
  void* library = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  bool all = true;
#define WORDRT_DBUS_LOAD(name)                                               \
  d.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  all = all && d.name != nullptr;
  WORDRT_DBUS_FUNCTIONS(WORDRT_DBUS_LOAD)
#undef WORDRT_DBUS_LOAD
  return all;
}

// rtkit's MaxRealtimePriority, then MakeThreadRealtime for this thread.
bool ByRtkit(int& priority) {
  Dbus d;
  if (!OpenDbus(d)) return false;
  DBusError error;
  d.dbus_error_init(&error);
  DBusConnection* bus = d.dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (bus == nullptr) {
    d.dbus_error_free(&error);
    return false;
  }
  d.dbus_connection_set_exit_on_disconnect(bus, false);
  bool made = false;
  int wanted = kWantedPriority;
  // The most rtkit gives.
  if (DBusMessage* get = d.dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                       "org.freedesktop.DBus.Properties", "Get")) {
    const char* interface = "org.freedesktop.RealtimeKit1";
    const char* property = "MaxRealtimePriority";
    d.dbus_message_append_args(get, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    if (DBusMessage* reply = d.dbus_connection_send_with_reply_and_block(bus, get, 1000, &error)) {
      DBusMessageIter iter, variant;
      if (d.dbus_message_iter_init(reply, &iter) && d.dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
        d.dbus_message_iter_recurse(&iter, &variant);
        if (d.dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_INT32) {
          dbus_int32_t most = 0;
          d.dbus_message_iter_get_basic(&variant, &most);
          if (most < wanted) wanted = most;
        }
      }
      d.dbus_message_unref(reply);
    }
    d.dbus_error_free(&error);
    d.dbus_error_init(&error);
    d.dbus_message_unref(get);
  }
  rlimit rtTime{kRtTimeUs, kRtTimeUs};
  if (wanted >= 1 && setrlimit(RLIMIT_RTTIME, &rtTime) == 0) {
    if (DBusMessage* call = d.dbus_message_new_method_call("org.freedesktop.RealtimeKit1",
                                                          "/org/freedesktop/RealtimeKit1",
                                                          "org.freedesktop.RealtimeKit1", "MakeThreadRealtime")) {
      dbus_uint64_t thread = static_cast<dbus_uint64_t>(syscall(SYS_gettid));
      dbus_uint32_t level = static_cast<dbus_uint32_t>(wanted);
      d.dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &level, DBUS_TYPE_INVALID);
      if (DBusMessage* reply = d.dbus_connection_send_with_reply_and_block(bus, call, 1000, &error)) {
        made = d.dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        d.dbus_message_unref(reply);
      }
      d.dbus_message_unref(call);
    }
  }
  d.dbus_error_free(&error);
  d.dbus_connection_close(bus);
  d.dbus_connection_unref(bus);
  if (made) priority = wanted;
  return made;
}

}  // namespace

// Pages are locked as they are touched (MCL_ONFAULT): locking every mapping
// at once would fault in reservations never used (a sanitizer's shadow).
void RequestRealtime() {
  if (asked) return;
  asked = true;
  int priority = 0;
  const char* how = "none";
  if (ByOwnRight(priority)) {
    how = "fifo";
  } else if (ByRtkit(priority)) {
    how = "rtkit";
  }
  granted = priority > 0;
  const bool locked = mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0;
  if (priority > 0) {
    std::snprintf(fields, sizeof fields, "rt=%s:%d mlock=%s", how, priority, locked ? "yes" : "no");
  } else {
    std::snprintf(fields, sizeof fields, "rt=none mlock=%s", locked ? "yes" : "no");
  }
}

const char* RealtimeFields() { return fields; }

bool RealtimeGranted() { return granted; }
