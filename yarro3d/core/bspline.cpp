/*
 * Builds a path from cubic Bezier segments and answers points and directions by distance travelled
 * instead of by raw curve parameter. load or add_point fills the point records and the segments
 * that refer to them; the first get_point or get_tangent then measures the segments through
 * get_length. A query scales t to a distance, lets find_segment pick the segment, and turns the
 * remaining distance into that segment's local parameter. Points belong in the path before the
 * first query, because the measured total is cached.
 */
#include "yarro3d/core/bspline.h"

#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/accessors.h"
#include "yarro3d/core/definition_file.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/file.h"

#include <charconv>
#include <string_view>

namespace yarro3d {

bspline_point::bspline_point(const CalVector& a, const CalVector& b, const CalVector& c)
    : position(a)
    , in_handle(b)
{
    // The in-handle reflected through the position, 2a - b: a = (10, 0, 0) and b = (7, 0, 0) give
    // (13, 0, 0).
    const CalVector mirrored = a - (b - a);
    if (is_undef(c) || (c.x == 2.0f * a.x - b.x && c.y == 2.0f * a.y - b.y && c.z == 2.0f * a.z - b.z)) {
        smooth = 1;
        out_handle = mirrored;
    } else {
        smooth = 0;
        out_handle = c;
    }
}

CalVector bspline_segment::point_at(float u) const
{
    // The Bernstein form written relative to P0: the weights sum to 1 exactly,
    // so a segment whose points coincide stays on them.
    const CalVector& p0 = first->position;
    const CalVector p1 = first->out_handle - p0;
    const CalVector p2 = second->in_handle - p0;
    const CalVector p3 = second->position - p0;
    // At u = 0.5 the weights b, c and d are 0.375, 0.375 and 0.125; P0's own 0.125 is covered by
    // adding the sum to p0.
    const float v = 1.0f - u;
    const float b = 3.0f * u * v * v;
    const float c = 3.0f * u * u * v;
    const float d = u * u * u;
    return CalVector(p0.x + b * p1.x + c * p2.x + d * p3.x, p0.y + b * p1.y + c * p2.y + d * p3.y,
                     p0.z + b * p1.z + c * p2.z + d * p3.z);
}

CalVector bspline_segment::tangent_at(float u) const
{
    // At u = 1 only 3 (p3 - p2) would remain, which is zero when the in-handle lies on the end
    // point and so has no direction. Stopping at 0.99 keeps a share of the other two terms.
    if (u > 0.99f)
        u = 0.99f;
    const CalVector& p0 = first->position;
    const CalVector& p1 = first->out_handle;
    const CalVector& p2 = second->in_handle;
    const CalVector& p3 = second->position;
    const float v = 1.0f - u;
    return 3.0f * v * v * (p1 - p0) + 6.0f * u * v * (p2 - p1) + 3.0f * u * u * (p3 - p2);
}

bspline::~bspline()
{
    m_segments.clear();
    m_points.clear();
    m_records.clear();
    m_length = -1.0f;
}

void bspline::release()
{
    delete this;
}

bool bspline::query_interface(const _Y3DGUID* iid, void** out)
{
    if (!iid)
        return false;
    if (*iid == iid_ibase)
        return answer_interface(base_interface(), out);
    if (*iid == iid_ibspline)
        return answer_interface(as_ibspline(), out);
    if (*iid == iid_iloadable)
        return answer_interface(static_cast<iloadable*>(this), out);
    return false;
}

int bspline::get_point_count()
{
    return static_cast<int>(m_points.size());
}

// Only the list entry goes. The record stays in m_records because segments hold raw pointers to
// it; an index out of range is ignored.
void bspline::remove_point(int index)
{
    if (index >= 0 && index < static_cast<int>(m_points.size()))
        m_points.erase(m_points.begin() + index);
}

void bspline::add_point(const bspline_point& point, int32_t)
{
    // The copy lives in its own heap allocation, so the pointers kept by segments and m_points
    // stay valid when the vectors grow.
    auto record = std::make_unique<bspline_point>(CalVector(0, 0, 0), CalVector(0, 0, 0), undef_vector());
    record->length_factor = point.length_factor;
    record->position = point.position;
    record->in_handle = point.in_handle;
    record->out_handle = point.out_handle;
    m_points.push_back(record.get());
    m_records.push_back(std::move(record));
    if (m_points.size() >= 2) {
        const bspline_point* second = m_points.back();
        // The new segment starts at the last point still listed, which after a removal need not be
        // the last one added.
        const bspline_point* first = m_points[m_points.size() - 2];
        m_segments.push_back(std::make_unique<bspline_segment>(first, second, m_length * second->length_factor));
    }
}

float bspline::get_length()
{
    // -1 marks a path not yet measured; 0 is a valid result, for example for a path with no
    // segments.
    if (m_length != -1.0f)
        return m_length;
    m_length = 0.0f;
    for (const auto& segment : m_segments) {
        CalVector s = segment->point_at(0.0f);
        float sum = 0.0f;
        float u = 0.0f;
        // The 99 steps of 0.01 end at u = 0.99, so the last hundredth is not measured: a straight,
        // evenly spaced segment from 0 to 100 measures 99. Queries divide by this same measured
        // length, so the full distance still maps to u = 1.
        for (int i = 0; i < 99; ++i) {
            u += 0.01f;
            const CalVector p = segment->point_at(u);
            sum += (p - s).length();
            s = p;
        }
        segment->length = sum;
        m_length += sum;
    }
    return m_length;
}

int bspline::find_segment(float t, float* remainder) const
{
    // Needs m_length measured by get_length beforehand. With segments of 99 and 50, t = 0.8 gives
    // d = 119.2, which lies past the first segment, so the answer is index 1 with remainder 20.2.
    const float d = t * m_length;
    float sum = 0.0f;
    for (size_t i = 0; i < m_segments.size(); ++i) {
        // The 0.01 of slack lets t = 1 still land in the last segment when rounding puts d
        // slightly above the sum.
        if (d - 0.01f <= sum + m_segments[i]->length) {
            *remainder = d - sum;
            return static_cast<int>(i);
        }
        sum += m_segments[i]->length;
    }
    return -1;
}

void bspline::get_point(CalVector* out, float t)
{
    if (!out)
        return;
    get_length(); // measured once, at the first use
    float remainder = 0.0f;
    const int i = find_segment(t, &remainder);
    if (i < 0) {
        *out = CalVector(0, 0, 0);
        return;
    }
    // For a segment measured as 99, t = 0.5 leaves a remainder of 49.5 and so u = 0.5.
    const bspline_segment& segment = *m_segments[i];
    // A segment of length 0 has no inside: it answers its start.
    *out = segment.length != 0.0f ? segment.point_at(remainder / segment.length) : segment.point_at(0.0f);
}

void bspline::get_tangent(CalVector* out, float t)
{
    if (!out)
        return;
    get_length(); // measured once, at the first use
    float remainder = 0.0f;
    const int i = find_segment(t, &remainder);
    // A segment of length 0 cannot be divided by and has no direction, so it answers the zero
    // vector, as does a distance no segment holds.
    if (i < 0 || m_segments[i]->length == 0.0f) {
        *out = CalVector(0, 0, 0);
        return;
    }
    const bspline_segment& segment = *m_segments[i];
    *out = normalized(segment.tangent_at(remainder / segment.length));
}

namespace {

/// Reads up to `wanted` numbers from text; false when anything else is there.
bool read_numbers(std::string_view text, float* numbers, int wanted, int* count)
{
    *count = 0;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i == text.size())
            return true;
        if (*count == wanted)
            return false;
        const char* begin = text.data() + i;
        // from_chars refuses a leading '+'.
        if (*begin == '+')
            ++begin;
        float value = 0.0f;
        const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
        if (error != std::errc())
            return false;
        numbers[(*count)++] = value;
        i = static_cast<size_t>(end - text.data());
        // A number must end at a blank or at the end of the text, so "1,2" is refused and not read
        // as 1.
        if (i < text.size() && text[i] != ' ' && text[i] != '\t')
            return false;
    }
}

} // namespace

bool bspline::load(const char* name)
{
    ireslibrary* library = get_ireslib();
    if (!name || !library)
        return false;
    ifile* file = library->open(name);
    if (!file)
        return false;
    std::string text;
    bool read = false;
    if (file->get_length() <= max_definition_bytes) {
        void* data = nullptr;
        int size = 0;
        if (file->read_all(&data, &size) && data) {
            if (size > 0 && size <= max_definition_bytes) {
                text.assign(static_cast<const char*>(data), static_cast<size_t>(size));
                read = true;
            }
            file->free_buffer(data);
        }
    }
    // The text has been copied, so the file is closed here once, before any of the parse failures
    // below can return.
    library->close(file);
    if (!read)
        return false;

    // Points are gathered here and added only after the whole file has parsed, so a bad line
    // leaves the path as it was.
    std::vector<bspline_point> points;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + position, end - position);
        position = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return false;
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.remove_suffix(1);
        if (key.size() != 5)
            return false;
        // Setting bit 0x20 turns a capital letter into its small one, so "Point" and "POINT" match
        // too.
        for (size_t k = 0; k < 5; ++k)
            if ((key[k] | 0x20) != "point"[k])
                return false;
        float v[9];
        int count = 0;
        if (!read_numbers(line.substr(equals + 1), v, 9, &count) || (count != 6 && count != 9))
            return false;
        const CalVector out = count == 9 ? CalVector(v[6], v[7], v[8]) : undef_vector();
        points.emplace_back(CalVector(v[0], v[1], v[2]), CalVector(v[3], v[4], v[5]), out);
    }
    // These points are appended to those the path already has; nothing is cleared first.
    for (const bspline_point& point : points)
        add_point(point);
    return true;
}

} // namespace yarro3d
