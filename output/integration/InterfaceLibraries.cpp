// libmicrohttpd and libmosquitto are loaded when an interface first calls
// them, not at start: with the TLS libraries they bring (GnuTLS, OpenSSL)
// they hold some 4 MiB once mapped, and a display with its interfaces off,
// as by default, never needs them. Each function here stands in for the
// library's own, which it finds at its first call. They are hidden, so
// that the libraries' calls of their own functions never reach them.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#pragma GCC visibility push(hidden)
#include <microhttpd.h>
#include <mosquitto.h>
#pragma GCC visibility pop

namespace {

class Library {
 public:
  explicit Library(const char* soname) : soname_(soname) {}

  // Whether it could be loaded (at the first call); stderr says why not, once.
  bool Loaded() {
    std::call_once(loading_, [this] {
      handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
      if (!handle_) std::fprintf(stderr, "scale-display: %s\n", dlerror());
    });
    return handle_ != nullptr;
  }

  // The library's own function of that name. Only the calls that start an
  // interface may find the library missing; any other comes after one of
  // them succeeded, so a library that fails it does not fit the program.
  template <typename Function>
  Function* Own(const char* name) {
    void* function = Loaded() ? dlsym(handle_, name) : nullptr;
    if (!function) {
      std::fprintf(stderr, "scale-display: %s has no %s\n", soname_, name);
      std::abort();
    }
    return reinterpret_cast<Function*>(function);
  }

 private:
  const char* soname_;
  std::once_flag loading_;
  void* handle_ = nullptr;
};

Library& Microhttpd() {
  static Library library(SCALE_MICROHTTPD_SONAME);
  return library;
}

Library& Mosquitto() {
  static Library library(SCALE_MOSQUITTO_SONAME);
  return library;
}

}  // namespace

// The function `name` of the library, found once.
#define OWN(library, name) static auto* const own = library().Own<decltype(name)>(#name)

extern "C" {

// ---- libmicrohttpd: the HTTP server starts here ----

struct MHD_Daemon* MHD_start_daemon(unsigned int flags, uint16_t port,
                                    MHD_AcceptPolicyCallback apc, void* apc_cls,
                                    MHD_AccessHandlerCallback dh, void* dh_cls, ...) {
  if (!Microhttpd().Loaded()) return nullptr;
  OWN(Microhttpd, MHD_start_daemon_va);
  va_list options;
  va_start(options, dh_cls);
  struct MHD_Daemon* daemon = own(flags, port, apc, apc_cls, dh, dh_cls, options);
  va_end(options);
  return daemon;
}

void MHD_stop_daemon(struct MHD_Daemon* daemon) {
  OWN(Microhttpd, MHD_stop_daemon);
  own(daemon);
}

enum MHD_Result MHD_add_connection(struct MHD_Daemon* daemon, MHD_socket client_socket,
                                   const struct sockaddr* addr, socklen_t addrlen) {
  OWN(Microhttpd, MHD_add_connection);
  return own(daemon, client_socket, addr, addrlen);
}

// No kind of information takes more arguments than these two.
const union MHD_ConnectionInfo* MHD_get_connection_info(struct MHD_Connection* connection,
                                                        enum MHD_ConnectionInfoType info_type,
                                                        ...) {
  OWN(Microhttpd, MHD_get_connection_info);
  return own(connection, info_type);
}

const char* MHD_lookup_connection_value(struct MHD_Connection* connection,
                                        enum MHD_ValueKind kind, const char* key) {
  OWN(Microhttpd, MHD_lookup_connection_value);
  return own(connection, kind, key);
}

enum MHD_Result MHD_queue_response(struct MHD_Connection* connection, unsigned int status_code,
                                   struct MHD_Response* response) {
  OWN(Microhttpd, MHD_queue_response);
  return own(connection, status_code, response);
}

void MHD_suspend_connection(struct MHD_Connection* connection) {
  OWN(Microhttpd, MHD_suspend_connection);
  own(connection);
}

void MHD_resume_connection(struct MHD_Connection* connection) {
  OWN(Microhttpd, MHD_resume_connection);
  own(connection);
}

struct MHD_Response* MHD_create_response_from_callback(uint64_t size, size_t block_size,
                                                       MHD_ContentReaderCallback crc,
                                                       void* crc_cls,
                                                       MHD_ContentReaderFreeCallback crfc) {
  OWN(Microhttpd, MHD_create_response_from_callback);
  return own(size, block_size, crc, crc_cls, crfc);
}

struct MHD_Response* MHD_create_response_from_buffer(size_t size, void* buffer,
                                                     enum MHD_ResponseMemoryMode mode) {
  OWN(Microhttpd, MHD_create_response_from_buffer);
  return own(size, buffer, mode);
}

void MHD_destroy_response(struct MHD_Response* response) {
  OWN(Microhttpd, MHD_destroy_response);
  own(response);
}

enum MHD_Result MHD_add_response_header(struct MHD_Response* response, const char* header,
                                        const char* content) {
  OWN(Microhttpd, MHD_add_response_header);
  return own(response, header, content);
}

// ---- libmosquitto: an MQTT client starts with these two ----

int mosquitto_lib_init(void) {
  if (!Mosquitto().Loaded()) return MOSQ_ERR_NOT_SUPPORTED;
  OWN(Mosquitto, mosquitto_lib_init);
  return own();
}

struct mosquitto* mosquitto_new(const char* id, bool clean_session, void* obj) {
  if (!Mosquitto().Loaded()) return nullptr;
  OWN(Mosquitto, mosquitto_new);
  return own(id, clean_session, obj);
}

void mosquitto_destroy(struct mosquitto* mosq) {
  OWN(Mosquitto, mosquitto_destroy);
  own(mosq);
}

int mosquitto_int_option(struct mosquitto* mosq, enum mosq_opt_t option, int value) {
  OWN(Mosquitto, mosquitto_int_option);
  return own(mosq, option, value);
}

int mosquitto_threaded_set(struct mosquitto* mosq, bool threaded) {
  OWN(Mosquitto, mosquitto_threaded_set);
  return own(mosq, threaded);
}

int mosquitto_username_pw_set(struct mosquitto* mosq, const char* username, const char* password) {
  OWN(Mosquitto, mosquitto_username_pw_set);
  return own(mosq, username, password);
}

int mosquitto_tls_set(struct mosquitto* mosq, const char* cafile, const char* capath,
                      const char* certfile, const char* keyfile,
                      int (*pw_callback)(char* buf, int size, int rwflag, void* userdata)) {
  OWN(Mosquitto, mosquitto_tls_set);
  return own(mosq, cafile, capath, certfile, keyfile, pw_callback);
}

int mosquitto_will_set(struct mosquitto* mosq, const char* topic, int payloadlen,
                       const void* payload, int qos, bool retain) {
  OWN(Mosquitto, mosquitto_will_set);
  return own(mosq, topic, payloadlen, payload, qos, retain);
}

void mosquitto_connect_callback_set(struct mosquitto* mosq,
                                    void (*on_connect)(struct mosquitto*, void*, int)) {
  OWN(Mosquitto, mosquitto_connect_callback_set);
  own(mosq, on_connect);
}

void mosquitto_disconnect_callback_set(struct mosquitto* mosq,
                                       void (*on_disconnect)(struct mosquitto*, void*, int)) {
  OWN(Mosquitto, mosquitto_disconnect_callback_set);
  own(mosq, on_disconnect);
}

void mosquitto_publish_callback_set(struct mosquitto* mosq,
                                    void (*on_publish)(struct mosquitto*, void*, int)) {
  OWN(Mosquitto, mosquitto_publish_callback_set);
  own(mosq, on_publish);
}

void mosquitto_log_callback_set(struct mosquitto* mosq,
                                void (*on_log)(struct mosquitto*, void*, int, const char*)) {
  OWN(Mosquitto, mosquitto_log_callback_set);
  own(mosq, on_log);
}

int mosquitto_connect_async(struct mosquitto* mosq, const char* host, int port, int keepalive) {
  OWN(Mosquitto, mosquitto_connect_async);
  return own(mosq, host, port, keepalive);
}

int mosquitto_reconnect_async(struct mosquitto* mosq) {
  OWN(Mosquitto, mosquitto_reconnect_async);
  return own(mosq);
}

int mosquitto_disconnect(struct mosquitto* mosq) {
  OWN(Mosquitto, mosquitto_disconnect);
  return own(mosq);
}

int mosquitto_loop(struct mosquitto* mosq, int timeout, int max_packets) {
  OWN(Mosquitto, mosquitto_loop);
  return own(mosq, timeout, max_packets);
}

int mosquitto_publish(struct mosquitto* mosq, int* mid, const char* topic, int payloadlen,
                      const void* payload, int qos, bool retain) {
  OWN(Mosquitto, mosquitto_publish);
  return own(mosq, mid, topic, payloadlen, payload, qos, retain);
}

// The client's loop run step by step, so that the first bytes a peer sends
// can be looked at before the library reads them.
int mosquitto_socket(struct mosquitto* mosq) {
  OWN(Mosquitto, mosquitto_socket);
  return own(mosq);
}

bool mosquitto_want_write(struct mosquitto* mosq) {
  OWN(Mosquitto, mosquitto_want_write);
  return own(mosq);
}

int mosquitto_loop_read(struct mosquitto* mosq, int max_packets) {
  OWN(Mosquitto, mosquitto_loop_read);
  return own(mosq, max_packets);
}

int mosquitto_loop_write(struct mosquitto* mosq, int max_packets) {
  OWN(Mosquitto, mosquitto_loop_write);
  return own(mosq, max_packets);
}

int mosquitto_loop_misc(struct mosquitto* mosq) {
  OWN(Mosquitto, mosquitto_loop_misc);
  return own(mosq);
}

// The texts of results and refusals, asked for without a client too.
const char* mosquitto_strerror(int mosq_errno) {
  OWN(Mosquitto, mosquitto_strerror);
  return own(mosq_errno);
}

const char* mosquitto_connack_string(int connack_code) {
  OWN(Mosquitto, mosquitto_connack_string);
  return own(connack_code);
}

const char* mosquitto_reason_string(int reason_code) {
  OWN(Mosquitto, mosquitto_reason_string);
  return own(reason_code);
}

}  // extern "C"
