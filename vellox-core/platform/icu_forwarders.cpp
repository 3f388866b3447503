// The ICU converter functions the code pages use, each forwarding to the library opened on first
// use (see lazy_library.h). ICU names its functions by version (ucnv_open is ucnv_open_72): the
// headers' renaming applies to these definitions and to the names looked up alike.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/uvernum.h>

#include "platform/lazy_library.h"

namespace vellox {

LazyLibrary& icu_library() {
  static LazyLibrary library("libicuuc.so." VX_STRINGIFY(U_ICU_VERSION_MAJOR_NUM),
                            "libicu" VX_STRINGIFY(U_ICU_VERSION_MAJOR_NUM));
  return library;
}

}  // namespace vellox

// Without the library, calls taking an error code fail with U_MISSING_RESOURCE_ERROR.
#define VX_ICU(Ret, name, params, args, failed) VX_FORWARD(vellox::icu_library(), Ret, name, params, args, failed)
#define VX_ICU_MISSING(err, value) ((err) ? (void)(*(err) = U_MISSING_RESOURCE_ERROR) : (void)0, value)

extern "C" {

VX_ICU(UConverter*, ucnv_open, (const char* name, UErrorCode* err), (name, err),
       VX_ICU_MISSING(err, static_cast<UConverter*>(nullptr)))
VX_ICU(void, ucnv_close, (UConverter * cnv), (cnv), (void)0)
VX_ICU(void, ucnv_reset, (UConverter * cnv), (cnv), (void)0)
VX_ICU(void, ucnv_resetFromUnicode, (UConverter * cnv), (cnv), (void)0)
VX_ICU(void, ucnv_setToUCallBack,
       (UConverter * cnv, UConverterToUCallback action, const void* context, UConverterToUCallback* old_action,
        const void** old_context, UErrorCode* err),
       (cnv, action, context, old_action, old_context, err), VX_ICU_MISSING(err, (void)0))
VX_ICU(void, ucnv_setFromUCallBack,
       (UConverter * cnv, UConverterFromUCallback action, const void* context, UConverterFromUCallback* old_action,
        const void** old_context, UErrorCode* err),
       (cnv, action, context, old_action, old_context, err), VX_ICU_MISSING(err, (void)0))
VX_ICU(void, ucnv_toUnicode,
       (UConverter * cnv, UChar** target, const UChar* target_limit, const char** source, const char* source_limit,
        int32_t* offsets, UBool flush, UErrorCode* err),
       (cnv, target, target_limit, source, source_limit, offsets, flush, err), VX_ICU_MISSING(err, (void)0))
VX_ICU(int32_t, ucnv_fromUChars,
       (UConverter * cnv, char* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* err),
       (cnv, dest, capacity, src, length, err), VX_ICU_MISSING(err, 0))
VX_ICU(void, ucnv_cbToUWriteUChars,
       (UConverterToUnicodeArgs * args, const UChar* source, int32_t length, int32_t offset, UErrorCode* err),
       (args, source, length, offset, err), VX_ICU_MISSING(err, (void)0))
VX_ICU(void, UCNV_FROM_U_CALLBACK_STOP,
       (const void* context, UConverterFromUnicodeArgs* args, const UChar* units, int32_t length, UChar32 code_point,
        UConverterCallbackReason reason, UErrorCode* err),
       (context, args, units, length, code_point, reason, err), (void)0)

}  // extern "C"
