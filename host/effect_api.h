// Our declarations of the host's effect interface: records, callback tables,
// command numbers, flags and error codes, with the host's Windows x64 layout.
// Fixed-width types only, so Linux builds share the exact same layout; the
// static_asserts pin every size and offset the effect relies on.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// Fixes the calling convention for the typed callbacks and entry points, so a project-wide
// compiler setting can't change how the two sides call each other. x64 Windows has one standard
// convention, so the keyword has no effect there.
#define PF_CALL __cdecl
#else
#define PF_CALL
#endif

extern "C" {

using A_char = char;
using A_u_char = std::uint8_t;
using A_short = std::int16_t;
using A_u_short = std::uint16_t;
using A_long = std::int32_t;
using A_u_long = std::uint32_t;
using A_FpLong = double;
using A_FpShort = float;
using PF_FpLong = double;
using PF_FpShort = float;
using PF_Boolean = std::uint8_t;

using PF_Err = A_long;
using PF_Fixed = A_long;  // signed 16.16, 65536 = 1.0
using PF_ParamIndex = A_long;
using PF_ParamValue = A_long;
using PF_ParamType = A_long;
using PF_ParamUIFlags = A_long;
using PF_ParamFlags = A_long;
using PF_Quality = A_long;
using PF_Field = A_long;
using PF_InFlags = A_long;
using PF_OutFlags = A_long;
using PF_OutFlags2 = A_long;
using PF_WorldFlags = A_long;
using PF_ChannelMask = A_long;
using PF_PixelFormat = A_long;
using PF_GPU_Framework = A_long;
using PF_Cmd = A_long;
using PF_Handle = void**;
using PF_ProgPtr = void*;  // opaque effect reference, owned by the host
using PF_PixelPtr = void*;
using PF_PluginDataPtr = void*;

// A byte-sized integer rather than bool: a byte other than 0 or 1 written by the other side still
// reads as a defined value.
static_assert(sizeof(PF_Boolean) == 1);
// A plain long would be 4 bytes on Windows but 8 on 64-bit Linux, which would shift most of the
// records below.
static_assert(sizeof(A_long) == 4);

// ---- Error codes ----------------------------------------------------------
enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INVALID_INDEX = 513,
  // AEGP_SuiteHandler raises this both for a null basic suite pointer and for a suite the host
  // fails to supply, so the code alone doesn't tell the two apart.
  PF_Err_BAD_CALLBACK_PARAM = 516,
};

// ---- Commands -------------------------------------------------------------
enum : PF_Cmd {
  // These numbers arrive as cmd in PF_MainEntryFunc and belong to the host's binary interface, so
  // an entry must keep its value even if the list is reordered.
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_0 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  // The numbering jumps from 15 to 23 here, so the explicit value is essential; an implicit one
  // would be 16.
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
};

// ---- Flags and enumerations ----------------------------------------------
enum : PF_OutFlags {
  // Flags combine by OR: all three together give 0x06000040. They are plain integers, so the
  // compiler also accepts them in out_flags2, where the same bits mean something else.
  PF_OutFlag_USE_OUTPUT_EXTENT = 0x40,
  PF_OutFlag_DEEP_COLOR_AWARE = 0x02000000,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x04000000,
};
enum : PF_OutFlags2 {
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x400,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 0x1000,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x08000000,
};

// The type tells which member of PF_ParamDefUnion is in use: ld for a layer, sd for a slider, fd
// for a fixed slider, td for a point, pd for a popup. The union declares no member for the
// remaining types.
enum : PF_ParamType {
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_ARBITRARY_DATA = 11,
  PF_Param_PATH = 12,
};
// Belongs in ui_flags, not flags. The value 32 in flags is PF_ParamFlag_COLLAPSE_TWIRLY, and the
// compiler won't notice the mix-up.
enum : PF_ParamUIFlags { PF_PUI_DISABLED = 32 };
enum : PF_ParamFlags {
  PF_ParamFlag_CANNOT_TIME_VARY = 2,
  PF_ParamFlag_COLLAPSE_TWIRLY = 32,
  PF_ParamFlag_SUPERVISE = 64,
};
// The A_short base matches display_flags in PF_FixedSliderDef.
enum : A_short { PF_ValueDisplayFlag_PERCENT = 1 };
enum : PF_WorldFlags { PF_WorldFlag_DEEP = 1 };
enum : PF_Field { PF_Field_FRAME = 0 };

// Four-character codes, first character in the least significant byte.
enum : PF_PixelFormat {
  // Written as hex because the value of a multi-character literal is implementation-defined, and
  // common compilers put the first character in the highest byte. Here 'a' is 0x61 in the lowest
  // byte, then 'r' 0x72, 'g' 0x67 and 'b' 0x62, giving 0x62677261.
  PF_PixelFormat_ARGB32 = 0x62677261,   // 'argb'
  PF_PixelFormat_ARGB64 = 0x36316561,   // 'ae16'
  PF_PixelFormat_ARGB128 = 0x32336561,  // 'ae32'
  PF_PixelFormat_INVALID = 0x66646162,  // 'badf'
};

// These lengths leave out the terminating zero, so arrays are declared with one more element: 32
// bytes for names and 256 for messages.
constexpr int PF_MAX_EFFECT_NAME_LEN = 31;
constexpr int PF_MAX_EFFECT_MSG_LEN = 255;
constexpr int PF_MAX_EFFECT_PARAM_NAME_LEN = 31;
constexpr A_long AE_RESERVED_INFO = 8;

// ---- Small records --------------------------------------------------------
struct PF_RationalScale {
  // The signs differ, so dividing num by den as integers converts num to unsigned: -1 over 2 would
  // give 2147483647. Convert to double first, and rule out a zero den.
  A_long num;
  A_u_long den;
};

// The member order matters to brace initialisation: left, top, right, bottom, not left, right,
// top, bottom. PF_Rect and PF_UnionableRect are aliases, so overloads can't tell them apart.
struct PF_LRect {
  A_long left, top, right, bottom;
};
using PF_Rect = PF_LRect;
using PF_UnionableRect = PF_LRect;

struct PF_Point {
  A_long h, v;
};

struct PF_SpecVersion {
  A_short major;
  A_short minor;
};

// Four channels each, alpha first.
struct PF_Pixel8 {
  A_u_char alpha, red, green, blue;
};
struct PF_Pixel16 {
  // Full scale is 32768, not 65535, so half is 16384 and normalising divides by 32768. The type
  // must be unsigned, since 32768 doesn't fit a signed 16-bit value.
  A_u_short alpha, red, green, blue;  // 0..32768
};
struct PF_PixelFloat {
  PF_FpShort alpha, red, green, blue;
};
using PF_Pixel = PF_Pixel8;
using PF_Pixel32 = PF_PixelFloat;

// The members take 14 bytes, but the double's 8-byte alignment rounds the record up to 16, which
// is where num_samples starts in PF_SoundWorld.
struct PF_SoundFormatInfo {
  PF_FpLong rateF;
  A_short num_channels;
  A_short format;
  A_short sample_size;
};

struct PF_SoundWorld {
  PF_SoundFormatInfo fi;
  A_long num_samples;
  void* dataP;
};

// ---- Worlds ---------------------------------------------------------------
struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;
  // Untyped because the pixel type depends on the world's depth. Row y starts y * rowbytes bytes
  // from here, so step in bytes and cast afterwards. With 100 PF_Pixel8 pixels and a rowbytes of
  // 416, stepping by width alone would fall 16 bytes short on each row.
  PF_PixelPtr data;
  A_long rowbytes;  // bytes from one row to the next; may include padding
  A_long width;
  A_long height;
  PF_UnionableRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  // A pointer despite its name. Declared as A_long it would pull origin_x from offset 104 down to
  // 96.
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;
};
using PF_EffectWorld = PF_LayerDef;

// ---- Parameter definitions -----------------------------------------------
struct PF_PointDef {
  PF_Fixed x_value;
  PF_Fixed y_value;
  // Three bytes plus restrict_bounds fill one 4-byte word, which puts x_dephault at 12 and makes
  // the record 20 bytes.
  A_char reserved[3];
  PF_Boolean restrict_bounds;
  PF_Fixed x_dephault;
  PF_Fixed y_dephault;
};

struct PF_PopupDef {
  A_long value;  // one-based
  // Must agree with the list in namesptr: "One|Two|Three" needs 3, and value then runs from 1 to
  // 3.
  A_short num_choices;
  A_short dephault;
  // The pointer makes this union 8 bytes wide and 8-byte aligned. The fields before it fill
  // exactly 8 bytes, so no padding is needed.
  union {
    A_long id;
    const A_char* namesptr;  // choices separated by '|'
  } u;
};

struct PF_SliderDef {
  PF_ParamValue value;
  A_char value_str[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  A_char value_desc[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  // The valid pair limits the value itself, while the slider pair below sets the range of the drag
  // control and can be narrower.
  PF_ParamValue valid_min, valid_max;
  PF_ParamValue slider_min, slider_max;
  PF_ParamValue dephault;
};

// Matches PF_SliderDef offset for offset up to dephault, but the numbers are 16.16. A default of
// 50 is stored as 3276800, which fixedFromInt(50) gives; a bare 50 would mean about 0.00076.
struct PF_FixedSliderDef {
  PF_Fixed value;
  A_char value_str[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  A_char value_desc[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_Fixed valid_min, valid_max;
  PF_Fixed slider_min, slider_max;
  PF_Fixed dephault;
  A_short precision;
  A_short display_flags;
};

// All members overlap, so read the one that matches param_type. PF_LayerDef is the largest and
// sets the size of 120 bytes; a larger member would change the size of PF_ParamDef.
union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_FixedSliderDef fd;
  PF_PointDef td;
  PF_PopupDef pd;
};

struct PF_ParamDef {
  // Both names share the same four bytes, so storing change_flags overwrites id.
  union {
    A_long id;
    A_long change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};
using PF_ParamDefPtr = PF_ParamDef*;
using PF_ParamList = PF_ParamDef**;

// ---- Sampling -------------------------------------------------------------
struct PF_CompositeMode {
  A_long xfer;
  A_long rand_seed;
  A_u_char opacity;
  PF_Boolean rgb_only;
  A_u_short opacitySu;
};

// Three 4-byte values leave a 4-byte gap before src, because the pointer needs 8-byte alignment
// and so lands at 16.
struct PF_SampPB {
  PF_Fixed x_radius;
  PF_Fixed y_radius;
  PF_Fixed area;
  PF_EffectWorld* src;
  A_long samp_behave;
  A_long allow_asynch;
  A_long motion_blur;
  PF_CompositeMode comp_mode;
  PF_PixelPtr mask0;
  A_u_char* fcm_table;
  A_u_char* fcd_table;
  A_long reserved[8];
};

// ---- Callback tables ------------------------------------------------------
struct PF_InteractCallbacks {
  // A slot is found by its position, so members must not be reordered or dropped. The requested
  // time in seconds is what_time / time_scale: 50 at a scale of 25 is 2 seconds. Pair each
  // successful checkout with checkin_param on the same record.
  PF_Err(PF_CALL* checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                                  A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err(PF_CALL* checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err(PF_CALL* add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  // A nonzero result means the work should stop; pass it back as the command's result.
  PF_Err(PF_CALL* abort)(PF_ProgPtr effect_ref);
  PF_Err(PF_CALL* progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
  // Slots without a signature stay as void* to hold their place. With the five typed callbacks
  // they make 22 pointers, or 176 bytes, which is where utils starts in PF_InData.
  void* register_ui;
  void* checkout_layer_audio;
  void* checkin_layer_audio;
  void* get_audio_data;
  void* reserved_str[3];
  void* reserved[10];
};

struct PF_ANSICallbacks {
  A_FpLong(PF_CALL* atan)(A_FpLong);
  A_FpLong(PF_CALL* atan2)(A_FpLong, A_FpLong);
  A_FpLong(PF_CALL* ceil)(A_FpLong);
  A_FpLong(PF_CALL* cos)(A_FpLong);
  A_FpLong(PF_CALL* exp)(A_FpLong);
  A_FpLong(PF_CALL* fabs)(A_FpLong);
  A_FpLong(PF_CALL* floor)(A_FpLong);
  A_FpLong(PF_CALL* fmod)(A_FpLong, A_FpLong);
  A_FpLong(PF_CALL* hypot)(A_FpLong, A_FpLong);
  A_FpLong(PF_CALL* log)(A_FpLong);
  A_FpLong(PF_CALL* log10)(A_FpLong);
  A_FpLong(PF_CALL* pow)(A_FpLong, A_FpLong);
  A_FpLong(PF_CALL* sin)(A_FpLong);
  A_FpLong(PF_CALL* sqrt)(A_FpLong);
  A_FpLong(PF_CALL* tan)(A_FpLong);
  // Takes no buffer size, so the caller must bound the text: return_msg holds 255 characters plus
  // the terminator.
  int(PF_CALL* sprintf)(A_char*, const A_char*, ...);
  A_char*(PF_CALL* strcpy)(A_char*, const A_char*);
  A_FpLong(PF_CALL* asin)(A_FpLong);
  A_FpLong(PF_CALL* acos)(A_FpLong);
  // Nineteen pointers take 152 bytes; this element and 4 bytes of tail padding bring the table to
  // 160, so colorCB starts at 368 in PF_UtilCallbacks.
  A_long ansi_procs[1];
};

struct PF_ColorCallbacks {
  void* procs[8];
};

// An untyped slot needs its exact signature before it can be called. Replacing its void* with a
// function pointer keeps the offsets, since both are 8 bytes.
struct PF_UtilCallbacks {
  void* begin_sampling;
  void* subpixel_sample;
  void* area_sample;
  void* get_batch_func_is_deprecated;
  void* end_sampling;
  void* composite_rect;
  void* blend;
  void* convolve;
  PF_Err(PF_CALL* copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                        PF_Rect* src_r, PF_Rect* dst_r);
  // A null color or rectangle means transparent black over the whole world.
  PF_Err(PF_CALL* fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                        PF_EffectWorld* world);
  void* gaussian_kernel;
  void* iterate;
  void* premultiply;
  void* premultiply_color;
  void* new_world;
  void* dispose_world;
  void* iterate_origin;
  void* iterate_lut;
  void* transfer_rect;
  void* transform_world;
  void* host_new_handle;
  void* host_lock_handle;
  void* host_unlock_handle;
  void* host_dispose_handle;
  void* get_callback_addr;
  void* app;
  PF_ANSICallbacks ansi;
  PF_ColorCallbacks colorCB;
  void* get_platform_data;
  void* host_get_handle_size;
  void* iterate_origin_non_clip_src;
  void* iterate_generic;
  void* host_resize_handle;
  void* subpixel_sample16;
  void* area_sample16;
  // A separate slot because fill takes its color as PF_Pixel, which has 8-bit channels.
  void* fill16;
  void* premultiply_color16;
  void* iterate16;
  void* iterate_origin16;
  void* iterate_origin_non_clip_src16;
  void* get_pixel_data8;
  void* get_pixel_data16;
  A_long reserved[1];
};

// Declared only by name, which is enough for pointers. Calling AcquireSuite or ReleaseSuite needs
// the full definition.
struct SPBasicSuite;

// ---- In and out data ------------------------------------------------------
struct PF_InData {
  // Embedded by value, whereas utils is a pointer to a table held elsewhere, so growing this table
  // would move every later field.
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  PF_Quality quality;
  PF_SpecVersion version;
  A_long serial_num;
  A_long appl_id;
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  // Times count units of 1 / time_scale second. With a time_scale of 30000 and a time_step of
  // 1001, one step lasts about 0.0334 seconds.
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  // Unsigned while the times are signed: dividing a negative current_time by it as integers gives
  // a huge positive number. Convert to double first.
  A_u_long time_scale;
  PF_Field field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  // Scale distances in full-resolution pixels by this before using them on the frame: at 1/2, a
  // radius of 100 becomes 50. The vertical factor is separate and may differ.
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_InFlags in_flags;
  // A handle is a pointer to a pointer, so reaching the data takes two dereferences.
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  PF_SoundWorld src_snd;
  // AEGP_SuiteHandler takes a pointer of this type and raises an error if it is null.
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

struct PF_OutData {
  A_u_long my_version;
  A_char name[PF_MAX_EFFECT_NAME_LEN + 1];
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  PF_Point origin;
  PF_OutFlags out_flags;
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
  A_long start_sampL;
  A_long dur_sampL;
  PF_SoundWorld dest_snd;
  // Far from out_flags, at offset 400 rather than 96, so the two words can't be written as a pair.
  PF_OutFlags2 out_flags2;
};

// ---- Smart rendering ------------------------------------------------------
struct PF_RenderRequest {
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  // Pads the single-byte flag to a full word, so reserved starts at 28 and the record ends at 44.
  A_char unused[3];
  A_long reserved[4];
};

struct PF_CheckoutResult {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  PF_Boolean solid;
  PF_Boolean reservedB[3];
  A_long ref_width;
  A_long ref_height;
  A_long reserved[6];
};

// The 44-byte request and the 2-byte bitdepth leave a 2-byte gap, which puts gpu_data at 48.
struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  A_short flags;
  // Carries state from pre-render to render: the host hands this pointer back as pre_render_data
  // in PF_SmartRenderInput. It must outlive the pre-render call, so it can't point to a local
  // variable.
  void* pre_render_data;
  // The host calls this function to free pre_render_data. It is declared void*, so the compiler
  // can't check the signature of what is stored here.
  void* delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  // The effect picks checkout_id, and checkout_layer_pixels later uses the same number to fetch
  // the pixels, so give each checkout in a frame its own.
  PF_Err(PF_CALL* checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                                  const PF_RenderRequest* req, A_long what_time, A_long time_step,
                                  A_u_long time_scale, PF_CheckoutResult* checkout_result);
  void* GuidMixInPtr;
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

// Not interchangeable with PF_PreRenderInput: pre_render_data sits at 48 here and pushes gpu_data
// to 56.
struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_SmartRenderCallbacks {
  PF_Err(PF_CALL* checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id,
                                         PF_EffectWorld** pixels);
  // Takes the id, not the world pointer; don't use the pixels after this call.
  PF_Err(PF_CALL* checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
  PF_Err(PF_CALL* checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

// Reached by casting the entry point's untyped extra argument, so check cmd first. For pre-render
// the same argument is a PF_PreRenderExtra, whose second pointer is output rather than cb.
struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

// ---- Entry points ---------------------------------------------------------
using PF_MainEntryFunc = PF_Err(PF_CALL*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                          PF_ParamDef* params[], PF_LayerDef* output, void* extra);

using PF_PluginDataCB2 = PF_Err(PF_CALL*)(PF_PluginDataPtr inPtr, const A_u_char* inName,
                                          const A_u_char* inMatchName, const A_u_char* inCategory,
                                          const A_u_char* inEntryPointName, A_long inType,
                                          A_long inApiVersionMajor, A_long inApiVersionMinor,
                                          A_long inReservedInfo, const A_u_char* inSupportURL);

using PF_PluginDataEntryFunc2 = PF_Err(PF_CALL*)(PF_PluginDataPtr inPtr,
                                                 PF_PluginDataCB2 inPluginDataCallBackPtr,
                                                 SPBasicSuite* inSPBasicSuitePtr,
                                                 const char* inHostName, const char* inHostVersion);

}  // extern "C"

// ---- Layout: the published Windows x64 sizes and offsets -------------------
static_assert(sizeof(PF_RationalScale) == 8);
static_assert(sizeof(PF_LRect) == 16);
static_assert(sizeof(PF_CheckoutResult) == 76 && offsetof(PF_CheckoutResult, solid) == 40 &&
              offsetof(PF_CheckoutResult, ref_width) == 44 &&
              offsetof(PF_CheckoutResult, reserved) == 52);
static_assert(sizeof(PF_Pixel8) == 4 && sizeof(PF_Pixel16) == 8 && sizeof(PF_PixelFloat) == 16);
static_assert(sizeof(PF_SoundWorld) == 32);

// These sums assume 8-byte pointers, so a 32-bit build stops here instead of running with shifted
// fields.
static_assert(sizeof(PF_LayerDef) == 120);
static_assert(offsetof(PF_LayerDef, world_flags) == 16);
static_assert(offsetof(PF_LayerDef, data) == 24);
static_assert(offsetof(PF_LayerDef, rowbytes) == 32);
static_assert(offsetof(PF_LayerDef, width) == 36);
static_assert(offsetof(PF_LayerDef, height) == 40);
static_assert(offsetof(PF_LayerDef, extent_hint) == 44);
static_assert(offsetof(PF_LayerDef, origin_x) == 104);
static_assert(offsetof(PF_LayerDef, origin_y) == 108);

static_assert(sizeof(PF_ParamDefUnion) == 120);
// 56 bytes of header plus the 120-byte union.
static_assert(sizeof(PF_ParamDef) == 176);
static_assert(offsetof(PF_ParamDef, ui_flags) == 4);
static_assert(offsetof(PF_ParamDef, param_type) == 12);
static_assert(offsetof(PF_ParamDef, name) == 16);
static_assert(offsetof(PF_ParamDef, flags) == 48);
static_assert(offsetof(PF_ParamDef, u) == 56);
static_assert(sizeof(PF_PointDef) == 20);
static_assert(sizeof(PF_PopupDef) == 16 && offsetof(PF_PopupDef, u) == 8);
static_assert(sizeof(PF_SliderDef) == 88);
static_assert(sizeof(PF_FixedSliderDef) == 92);
static_assert(offsetof(PF_FixedSliderDef, valid_min) == 68);
static_assert(offsetof(PF_FixedSliderDef, precision) == 88);

static_assert(sizeof(PF_InteractCallbacks) == 176);
static_assert(offsetof(PF_InteractCallbacks, add_param) == 16);
static_assert(sizeof(PF_ANSICallbacks) == 160);
static_assert(offsetof(PF_ANSICallbacks, sqrt) == 104);
static_assert(offsetof(PF_ANSICallbacks, sprintf) == 120);
// 26 pointers (208), the math table (160), the color table (64), 14 pointers (112), then 4
// reserved bytes and 4 of padding.
static_assert(sizeof(PF_UtilCallbacks) == 552);
static_assert(offsetof(PF_UtilCallbacks, copy) == 64);
static_assert(offsetof(PF_UtilCallbacks, fill) == 72);
static_assert(offsetof(PF_UtilCallbacks, ansi) == 208);

static_assert(sizeof(PF_InData) == 408);
static_assert(offsetof(PF_InData, utils) == 176);
static_assert(offsetof(PF_InData, effect_ref) == 184);
static_assert(offsetof(PF_InData, current_time) == 224);
static_assert(offsetof(PF_InData, time_step) == 228);
static_assert(offsetof(PF_InData, local_time_step) == 236);
static_assert(offsetof(PF_InData, time_scale) == 240);
static_assert(offsetof(PF_InData, downsample_x) == 284);
static_assert(offsetof(PF_InData, downsample_y) == 292);
static_assert(offsetof(PF_InData, pixel_aspect_ratio) == 300);
static_assert(offsetof(PF_InData, pica_basicP) == 384);

static_assert(sizeof(PF_OutData) == 408);
static_assert(offsetof(PF_OutData, num_params) == 48);
static_assert(offsetof(PF_OutData, out_flags) == 96);
static_assert(offsetof(PF_OutData, return_msg) == 100);
static_assert(offsetof(PF_OutData, out_flags2) == 400);

static_assert(sizeof(PF_RenderRequest) == 44);
static_assert(sizeof(PF_CheckoutResult) == 76);
static_assert(offsetof(PF_CheckoutResult, max_result_rect) == 16);
static_assert(sizeof(PF_PreRenderInput) == 64);
static_assert(sizeof(PF_PreRenderOutput) == 56);
static_assert(sizeof(PF_PreRenderCallbacks) == 16);
static_assert(sizeof(PF_PreRenderExtra) == 24);
static_assert(sizeof(PF_SmartRenderInput) == 72);
static_assert(sizeof(PF_SmartRenderCallbacks) == 24);
static_assert(sizeof(PF_SmartRenderExtra) == 16);
static_assert(sizeof(PF_SampPB) == 104);
static_assert(offsetof(PF_SampPB, src) == 16);
