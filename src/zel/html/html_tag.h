#pragma once

#include <cstdint>

namespace zel::html {

/// The code of an HTML element name: 0 unknown, 1 to 111 the names of the tag
/// table in order, 112 a text node.
enum nsHTMLTag : std::int32_t {
    tag_unknown = 0,
    tag_a = 1, tag_abbr = 2, tag_acronym = 3, tag_address = 4, tag_applet = 5, tag_area = 6, tag_b = 7,
    tag_base = 8, tag_basefont = 9, tag_bdo = 10, tag_bgsound = 11, tag_big = 12, tag_blink = 13,
    tag_blockquote = 14, tag_body = 15, tag_br = 16, tag_button = 17, tag_caption = 18, tag_center = 19,
    tag_cite = 20, tag_code = 21, tag_col = 22, tag_colgroup = 23, tag_counter = 24, tag_dd = 25, tag_del = 26,
    tag_dfn = 27, tag_dir = 28, tag_div = 29, tag_dl = 30, tag_dt = 31, tag_em = 32, tag_embed = 33,
    tag_endnote = 34, tag_fieldset = 35, tag_font = 36, tag_form = 37, tag_frame = 38, tag_frameset = 39,
    tag_h1 = 40, tag_h2 = 41, tag_h3 = 42, tag_h4 = 43, tag_h5 = 44, tag_h6 = 45, tag_head = 46, tag_hr = 47,
    tag_html = 48, tag_i = 49, tag_iframe = 50, tag_image = 51, tag_img = 52, tag_input = 53, tag_ins = 54,
    tag_isindex = 55, tag_kbd = 56, tag_keygen = 57, tag_label = 58, tag_legend = 59, tag_li = 60, tag_link = 61,
    tag_listing = 62, tag_map = 63, tag_marquee = 64, tag_menu = 65, tag_meta = 66, tag_multicol = 67,
    tag_nobr = 68, tag_noembed = 69, tag_noframes = 70, tag_noscript = 71, tag_object = 72, tag_ol = 73,
    tag_optgroup = 74, tag_option = 75, tag_p = 76, tag_param = 77, tag_parsererror = 78, tag_plaintext = 79,
    tag_pre = 80, tag_q = 81, tag_s = 82, tag_samp = 83, tag_script = 84, tag_select = 85, tag_server = 86,
    tag_small = 87, tag_sound = 88, tag_sourcetext = 89, tag_spacer = 90, tag_span = 91, tag_strike = 92,
    tag_strong = 93, tag_style = 94, tag_sub = 95, tag_sup = 96, tag_table = 97, tag_tbody = 98, tag_td = 99,
    tag_textarea = 100, tag_tfoot = 101, tag_th = 102, tag_thead = 103, tag_title = 104, tag_tr = 105,
    tag_tt = 106, tag_u = 107, tag_ul = 108, tag_var = 109, tag_wbr = 110, tag_xmp = 111,
    tag_last_name = 111,
    tag_text = 112,
};

/// The code of an element name, matched whole and without regard to ASCII case; 0 when unknown or null.
KAV_EXPORT nsHTMLTag get_tag_code(const char* name);
/// The table name of a code from 1 to 111; null for any other value. The text lives as long as the library.
KAV_EXPORT const char* get_tag_string(nsHTMLTag code);

}
