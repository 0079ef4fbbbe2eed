#pragma once
// The crypto-engine service's free functions: command ids, the local command handlers, the
// trusted-application channel, provisioning and the report.

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kReplyBufferSize = 8192;

// A local command: (request, request length, 8192-byte reply buffer, reply length).
typedef int (*special_invoke_handler)(const uint8_t* request, uint32_t length, uint8_t* reply,
                                      uint32_t* reply_length);
struct special_invoke_entry {
    int32_t id;
    special_invoke_handler handler;
};

// The first request word read in host order and in big-endian order.
uint32_t cmd_id_host(const uint8_t* request);
uint32_t cmd_id_be(const uint8_t* request);
// Whether a request of at least 4 bytes has this id in either byte order.
bool cmd_id_is(const uint8_t* request, uint32_t length, uint32_t id);
// Keybox (5) and HDCP key (17) decryption: their replies hold clear key bytes.
bool is_clear_key_command(const uint8_t* request, uint32_t length);
// Clears memory that held key material, in a way the compiler keeps.
void wipe(void* buffer, size_t size);
// A decimal number at the start of a text of at most length bytes, as atoi reads one (leading
// blanks, optional sign); false without digits. Values beyond int are clamped.
bool parse_decimal(const char* text, size_t length, int* value);

// Index of the local command matching the request's id, or -1.
int get_match_array_number(const uint8_t* request);
extern const special_invoke_entry cryptoeng_special_invoke_handle[8];

// Key folder and secure type (id 53, 54, and the check before id 11).
extern const char* const allkey_dir;
int overwrite_file_with_zero(const char* path);
int remove_allkey_file(const char* path);
bool is_allkey_file_removed(const char* path);
void cryptoeng_check_allkey_file();
int cryptoeng_clean_up(const uint8_t*, uint32_t, uint8_t* reply, uint32_t* reply_length);
int get_secure_type(const char* path, char* buffer, size_t size);
int cryptoeng_get_secureType(const uint8_t*, uint32_t, uint8_t* reply, uint32_t* reply_length);

// The trusted-application channel.
int crypto_eng_invoke_command(const uint8_t* command, uint32_t length, uint8_t* reply,
                              uint32_t* reply_length);
int qsc_start_app();
int qsc_shutdown_app();
int cryptoeng_time_test(const uint8_t* request, uint32_t times[4]);
int qsee_auto_test_handle(const uint8_t* request, uint32_t length, uint8_t* reply,
                          uint32_t* reply_length);

// HDCP key and Widevine keybox provisioning (ids 51, 52, 9, 10).
int HdcpGetKeyFile(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* length);
int HdcpKeyboxCmds(int mode, const uint8_t* key, uint32_t length);
int VerifyHdcpKeybox();
int qsee_hdcp_key_write(const uint8_t*, uint32_t, uint8_t* reply, uint32_t* reply_length);
int qsee_hdcp_key_verify(const uint8_t*, uint32_t, uint8_t* reply, uint32_t* reply_length);
int decryptKeybox(uint8_t command, uint8_t output[128], const char* keybox, uint32_t length);
int widevineKeyboxCmds(int mode, void* library, const char* keybox, const char** message);
int qsee_widevine_key_write(const uint8_t* request, uint32_t length, uint8_t* reply,
                            uint32_t* reply_length);
int qsee_widevine_key_verify(const uint8_t* request, uint32_t length, uint8_t* reply,
                             uint32_t* reply_length);

// The report of a forwarded command to the data-collection service.
void upload_msg(const uint8_t* request, uint32_t request_length, const uint8_t* reply,
                uint32_t reply_length);
