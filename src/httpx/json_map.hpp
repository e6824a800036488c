// TAVRO_JSON_MAP(f, a, b, c) expands to f(a), f(b), f(c): the plumbing of
// TAVRO_JSON_FIELDS in fields.hpp, for up to 64 names.
#pragma once

// Applies a macro or function f to each name of a list at preprocessing time and joins the results
// with commas. TAVRO_JSON_MAP counts its names, pastes the count onto a prefix to pick one of the
// numbered macros, and that macro peels off the first name and passes the rest to the macro
// numbered one lower, down to 1. The counting macro here does no arithmetic: it returns whatever
// argument lands in the 65th position, n.
#define TAVRO_JSON_MAP_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
                              _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32,  \
                              _33, _34, _35, _36, _37, _38, _39, _40, _41, _42, _43, _44, _45, _46, _47,  \
                              _48, _49, _50, _51, _52, _53, _54, _55, _56, _57, _58, _59, _60, _61, _62,  \
                              _63, _64, n, ...)                                                           \
  n
// The names push the descending numbers to the right, so the 65th argument equals the number of
// names. For a, b, c the names fill _1 to _3, the 61 numbers from 64 to 4 fill _4 to _64, and n is
// 3. An empty list also counts as 1, and with 65 names n would be the last name instead of a
// number.
#define TAVRO_JSON_MAP_COUNT(...)                                                                            \
  TAVRO_JSON_MAP_COUNT_(__VA_ARGS__, 64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, \
                        46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,  \
                        25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, \
                        2, 1)
#define TAVRO_JSON_MAP_CAT_(a, b) a##b
// The extra step lets the arguments expand before they are pasted. Operands of ## are not
// expanded, so calling the inner macro directly would paste the text TAVRO_JSON_MAP_COUNT instead
// of the count.
#define TAVRO_JSON_MAP_CAT(a, b) TAVRO_JSON_MAP_CAT_(a, b)
// A name that is itself a defined macro is expanded on the way, so f sees its replacement, even
// where f turns its argument into a string.
#define TAVRO_JSON_MAP(f, ...) \
  TAVRO_JSON_MAP_CAT(TAVRO_JSON_MAP_, TAVRO_JSON_MAP_COUNT(__VA_ARGS__))(f, __VA_ARGS__)
// Ends the chain without a trailing comma, so the result can stand in an argument list or a braced
// list.
#define TAVRO_JSON_MAP_1(f, x) f(x)
// A macro is not expanded again inside its own expansion, so each length needs a macro of its own.
// With 3 names a, b, c the steps give f(a), then f(b) from this one, then f(c) from the one above.
#define TAVRO_JSON_MAP_2(f, x, ...) f(x), TAVRO_JSON_MAP_1(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_3(f, x, ...) f(x), TAVRO_JSON_MAP_2(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_4(f, x, ...) f(x), TAVRO_JSON_MAP_3(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_5(f, x, ...) f(x), TAVRO_JSON_MAP_4(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_6(f, x, ...) f(x), TAVRO_JSON_MAP_5(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_7(f, x, ...) f(x), TAVRO_JSON_MAP_6(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_8(f, x, ...) f(x), TAVRO_JSON_MAP_7(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_9(f, x, ...) f(x), TAVRO_JSON_MAP_8(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_10(f, x, ...) f(x), TAVRO_JSON_MAP_9(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_11(f, x, ...) f(x), TAVRO_JSON_MAP_10(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_12(f, x, ...) f(x), TAVRO_JSON_MAP_11(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_13(f, x, ...) f(x), TAVRO_JSON_MAP_12(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_14(f, x, ...) f(x), TAVRO_JSON_MAP_13(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_15(f, x, ...) f(x), TAVRO_JSON_MAP_14(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_16(f, x, ...) f(x), TAVRO_JSON_MAP_15(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_17(f, x, ...) f(x), TAVRO_JSON_MAP_16(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_18(f, x, ...) f(x), TAVRO_JSON_MAP_17(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_19(f, x, ...) f(x), TAVRO_JSON_MAP_18(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_20(f, x, ...) f(x), TAVRO_JSON_MAP_19(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_21(f, x, ...) f(x), TAVRO_JSON_MAP_20(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_22(f, x, ...) f(x), TAVRO_JSON_MAP_21(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_23(f, x, ...) f(x), TAVRO_JSON_MAP_22(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_24(f, x, ...) f(x), TAVRO_JSON_MAP_23(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_25(f, x, ...) f(x), TAVRO_JSON_MAP_24(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_26(f, x, ...) f(x), TAVRO_JSON_MAP_25(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_27(f, x, ...) f(x), TAVRO_JSON_MAP_26(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_28(f, x, ...) f(x), TAVRO_JSON_MAP_27(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_29(f, x, ...) f(x), TAVRO_JSON_MAP_28(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_30(f, x, ...) f(x), TAVRO_JSON_MAP_29(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_31(f, x, ...) f(x), TAVRO_JSON_MAP_30(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_32(f, x, ...) f(x), TAVRO_JSON_MAP_31(f, __VA_ARGS__)
// Each macro must pass on to the one exactly one lower. If this one went to 31, its 32 remaining
// names would be one too many, and the last step would get two names where it takes one.
#define TAVRO_JSON_MAP_33(f, x, ...) f(x), TAVRO_JSON_MAP_32(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_34(f, x, ...) f(x), TAVRO_JSON_MAP_33(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_35(f, x, ...) f(x), TAVRO_JSON_MAP_34(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_36(f, x, ...) f(x), TAVRO_JSON_MAP_35(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_37(f, x, ...) f(x), TAVRO_JSON_MAP_36(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_38(f, x, ...) f(x), TAVRO_JSON_MAP_37(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_39(f, x, ...) f(x), TAVRO_JSON_MAP_38(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_40(f, x, ...) f(x), TAVRO_JSON_MAP_39(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_41(f, x, ...) f(x), TAVRO_JSON_MAP_40(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_42(f, x, ...) f(x), TAVRO_JSON_MAP_41(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_43(f, x, ...) f(x), TAVRO_JSON_MAP_42(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_44(f, x, ...) f(x), TAVRO_JSON_MAP_43(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_45(f, x, ...) f(x), TAVRO_JSON_MAP_44(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_46(f, x, ...) f(x), TAVRO_JSON_MAP_45(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_47(f, x, ...) f(x), TAVRO_JSON_MAP_46(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_48(f, x, ...) f(x), TAVRO_JSON_MAP_47(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_49(f, x, ...) f(x), TAVRO_JSON_MAP_48(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_50(f, x, ...) f(x), TAVRO_JSON_MAP_49(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_51(f, x, ...) f(x), TAVRO_JSON_MAP_50(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_52(f, x, ...) f(x), TAVRO_JSON_MAP_51(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_53(f, x, ...) f(x), TAVRO_JSON_MAP_52(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_54(f, x, ...) f(x), TAVRO_JSON_MAP_53(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_55(f, x, ...) f(x), TAVRO_JSON_MAP_54(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_56(f, x, ...) f(x), TAVRO_JSON_MAP_55(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_57(f, x, ...) f(x), TAVRO_JSON_MAP_56(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_58(f, x, ...) f(x), TAVRO_JSON_MAP_57(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_59(f, x, ...) f(x), TAVRO_JSON_MAP_58(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_60(f, x, ...) f(x), TAVRO_JSON_MAP_59(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_61(f, x, ...) f(x), TAVRO_JSON_MAP_60(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_62(f, x, ...) f(x), TAVRO_JSON_MAP_61(f, __VA_ARGS__)
#define TAVRO_JSON_MAP_63(f, x, ...) f(x), TAVRO_JSON_MAP_62(f, __VA_ARGS__)
// The top of the chain sets the limit. A longer list needs a further macro here, a further
// numbered parameter before n, and the next number at the front of the descending list, all three
// together.
#define TAVRO_JSON_MAP_64(f, x, ...) f(x), TAVRO_JSON_MAP_63(f, __VA_ARGS__)
