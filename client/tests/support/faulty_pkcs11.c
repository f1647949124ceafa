/* A PKCS#11 module of the tests that stands in front of SoftHSM2: it loads libsofthsm2.so (or the
 * module named by CORVANES_FAULTY_PKCS11_MODULE), forwards every call to it and answers chosen
 * errors from chosen calls, as a card or reader that fails does. What it answers is written in the
 * file named by CORVANES_FAULTY_PKCS11_FILE, read again at each call, so that a test can change it
 * between two steps of a sign-in and every process that loaded the module (the client and its web
 * view's network process) answers alike. One instruction a line; anything else is ignored:
 *
 *   C_FindObjectsInit CKR_DEVICE_ERROR   that call answers that error without reaching SoftHSM2
 *   C_Login 0x00000030                   (the answer may be written as a number)
 *   pin-tries 3                          the card counts wrong user PINs: after 3 it locks; the
 *                                        tries left are kept in the file's name + ".left" (all of
 *                                        them while it is missing), and the token's flags tell
 *                                        them (CKF_USER_PIN_COUNT_LOW, _FINAL_TRY, _LOCKED)
 *   pin-length 6 8                       the token reports PINs of 6 to 8 bytes
 *
 * Without the file it changes nothing. */

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORTED __attribute__((visibility("default")))

static const char kDefaultModule[] = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static CK_FUNCTION_LIST* real;
static CK_FUNCTION_LIST faulty;

static const struct {
  const char* name;
  CK_RV value;
} kAnswers[] = {
    {"CKR_OK", CKR_OK},
    {"CKR_GENERAL_ERROR", CKR_GENERAL_ERROR},
    {"CKR_FUNCTION_FAILED", CKR_FUNCTION_FAILED},
    {"CKR_DEVICE_ERROR", CKR_DEVICE_ERROR},
    {"CKR_DEVICE_MEMORY", CKR_DEVICE_MEMORY},
    {"CKR_DEVICE_REMOVED", CKR_DEVICE_REMOVED},
    {"CKR_TOKEN_NOT_PRESENT", CKR_TOKEN_NOT_PRESENT},
    {"CKR_TOKEN_NOT_RECOGNIZED", CKR_TOKEN_NOT_RECOGNIZED},
    {"CKR_SLOT_ID_INVALID", CKR_SLOT_ID_INVALID},
    {"CKR_SESSION_COUNT", CKR_SESSION_COUNT},
    {"CKR_PIN_INCORRECT", CKR_PIN_INCORRECT},
    {"CKR_PIN_LOCKED", CKR_PIN_LOCKED},
};

/* The settings of the file, as read at one call. */
struct Faults {
  int has_answer;
  CK_RV answer;
  unsigned long pin_tries;
  int has_pin_length;
  unsigned long pin_min;
  unsigned long pin_max;
};

static int answer_of(const char* word, CK_RV* answer) {
  for (size_t i = 0; i < sizeof kAnswers / sizeof kAnswers[0]; ++i) {
    if (strcmp(word, kAnswers[i].name) == 0) {
      *answer = kAnswers[i].value;
      return 1;
    }
  }
  char* end = NULL;
  unsigned long value = strtoul(word, &end, 0);
  if (end == word || *end != '\0') return 0;
  *answer = value;
  return 1;
}

/* What the file says for the call `function`. */
static struct Faults read_faults(const char* function) {
  struct Faults faults = {0, CKR_OK, 0, 0, 0, 0};
  const char* path = getenv("CORVANES_FAULTY_PKCS11_FILE");
  FILE* file = path ? fopen(path, "r") : NULL;
  if (!file) return faults;
  char line[256];
  while (fgets(line, sizeof line, file)) {
    char first[128];
    char second[128];
    char third[128];
    int words = sscanf(line, "%127s %127s %127s", first, second, third);
    if (words >= 2 && strcmp(first, "pin-tries") == 0) {
      faults.pin_tries = strtoul(second, NULL, 10);
    } else if (words >= 3 && strcmp(first, "pin-length") == 0) {
      faults.has_pin_length = 1;
      faults.pin_min = strtoul(second, NULL, 10);
      faults.pin_max = strtoul(third, NULL, 10);
    } else if (words >= 2 && strcmp(first, function) == 0) {
      faults.has_answer = answer_of(second, &faults.answer);
    }
  }
  fclose(file);
  return faults;
}

/* The file that keeps the tries left of the PIN counter. */
static int tries_path(char* path, size_t size) {
  const char* faults = getenv("CORVANES_FAULTY_PKCS11_FILE");
  return faults && snprintf(path, size, "%s.left", faults) < (int)size;
}

static unsigned long tries_left(unsigned long tries) {
  char path[4096];
  unsigned long left = tries;
  FILE* file = tries_path(path, sizeof path) ? fopen(path, "r") : NULL;
  if (file) {
    if (fscanf(file, "%lu", &left) != 1) left = tries;
    fclose(file);
  }
  return left < tries ? left : tries;
}

static void set_tries_left(unsigned long left) {
  char path[4096];
  FILE* file = tries_path(path, sizeof path) ? fopen(path, "w") : NULL;
  if (!file) return;
  fprintf(file, "%lu\n", left);
  fclose(file);
}

#define ANSWER_CHOSEN(function)                    \
  do {                                             \
    struct Faults chosen = read_faults(#function); \
    if (chosen.has_answer) return chosen.answer;   \
  } while (0)

/* SoftHSM2 may be initialised in the process already, through another module that loaded it (the
 * TLS layer's), and may be used through it after this module is finalised: SoftHSM2 stays
 * initialised for the rest of the process. */
static CK_RV faulty_Initialize(CK_VOID_PTR arguments) {
  CK_RV rv = real->C_Initialize(arguments);
  return rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? CKR_OK : rv;
}

static CK_RV faulty_Finalize(CK_VOID_PTR reserved) {
  (void)reserved;
  return CKR_OK;
}

static CK_RV faulty_GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
  ANSWER_CHOSEN(C_GetSlotList);
  return real->C_GetSlotList(present, slots, count);
}

static CK_RV faulty_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  ANSWER_CHOSEN(C_GetSlotInfo);
  return real->C_GetSlotInfo(slot, info);
}

static CK_RV faulty_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  struct Faults faults = read_faults("C_GetTokenInfo");
  if (faults.has_answer) return faults.answer;
  CK_RV rv = real->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK || !info) return rv;
  if (faults.pin_tries > 0) {
    unsigned long left = tries_left(faults.pin_tries);
    info->flags &= ~(CK_FLAGS)(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
    if (left < faults.pin_tries) info->flags |= CKF_USER_PIN_COUNT_LOW;
    if (left == 1) info->flags |= CKF_USER_PIN_FINAL_TRY;
    if (left == 0) info->flags |= CKF_USER_PIN_LOCKED;
  }
  if (faults.has_pin_length) {
    info->ulMinPinLen = faults.pin_min;
    info->ulMaxPinLen = faults.pin_max;
  }
  return rv;
}

static CK_RV faulty_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                                CK_SESSION_HANDLE_PTR session) {
  ANSWER_CHOSEN(C_OpenSession);
  return real->C_OpenSession(slot, flags, application, notify, session);
}

static CK_RV faulty_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
  ANSWER_CHOSEN(C_GetSessionInfo);
  return real->C_GetSessionInfo(session, info);
}

static CK_RV faulty_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  struct Faults faults = read_faults("C_Login");
  if (faults.has_answer) return faults.answer;
  if (user != CKU_USER || faults.pin_tries == 0) return real->C_Login(session, user, pin, length);
  pthread_mutex_lock(&lock);
  unsigned long left = tries_left(faults.pin_tries);
  CK_RV rv = CKR_PIN_LOCKED;
  if (left > 0) {
    rv = real->C_Login(session, user, pin, length);
    if (rv == CKR_PIN_INCORRECT) set_tries_left(left - 1);
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) set_tries_left(faults.pin_tries);
  }
  pthread_mutex_unlock(&lock);
  return rv;
}

static CK_RV faulty_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR search, CK_ULONG count) {
  ANSWER_CHOSEN(C_FindObjectsInit);
  return real->C_FindObjectsInit(session, search, count);
}

static CK_RV faulty_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR found, CK_ULONG most,
                                CK_ULONG_PTR count) {
  ANSWER_CHOSEN(C_FindObjects);
  return real->C_FindObjects(session, found, most, count);
}

static CK_RV faulty_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                                      CK_ULONG count) {
  ANSWER_CHOSEN(C_GetAttributeValue);
  return real->C_GetAttributeValue(session, object, attributes, count);
}

static CK_RV faulty_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  ANSWER_CHOSEN(C_SignInit);
  return real->C_SignInit(session, mechanism, key);
}

static CK_RV faulty_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature,
                         CK_ULONG_PTR signature_size) {
  ANSWER_CHOSEN(C_Sign);
  return real->C_Sign(session, data, size, signature, signature_size);
}

EXPORTED CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  pthread_mutex_lock(&lock);
  if (!real) {
    const char* path = getenv("CORVANES_FAULTY_PKCS11_MODULE");
    void* module = dlopen(path && *path ? path : kDefaultModule, RTLD_NOW | RTLD_LOCAL);
    CK_C_GetFunctionList get = module ? (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList") : NULL;
    CK_FUNCTION_LIST* functions = NULL;
    if (get && get(&functions) == CKR_OK && functions) {
      /* Every call goes to the module, but those that may be answered here. */
      faulty = *functions;
      faulty.C_Initialize = faulty_Initialize;
      faulty.C_Finalize = faulty_Finalize;
      faulty.C_GetSlotList = faulty_GetSlotList;
      faulty.C_GetSlotInfo = faulty_GetSlotInfo;
      faulty.C_GetTokenInfo = faulty_GetTokenInfo;
      faulty.C_OpenSession = faulty_OpenSession;
      faulty.C_GetSessionInfo = faulty_GetSessionInfo;
      faulty.C_Login = faulty_Login;
      faulty.C_FindObjectsInit = faulty_FindObjectsInit;
      faulty.C_FindObjects = faulty_FindObjects;
      faulty.C_GetAttributeValue = faulty_GetAttributeValue;
      faulty.C_SignInit = faulty_SignInit;
      faulty.C_Sign = faulty_Sign;
      real = functions;
    }
  }
  pthread_mutex_unlock(&lock);
  if (!real) return CKR_GENERAL_ERROR;
  *list = &faulty;
  return CKR_OK;
}
