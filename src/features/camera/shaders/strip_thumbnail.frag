#version 440
// A take strip's thumbnail in one pass: the source scaled to cover the item
// and centred (what falls outside is cut off), with the item's left corners
// rounded by `radius` and antialiased; the right corners stay square.
// `crop` is the share of the source's width and height that shows.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float radius;
    vec2 size;
    vec2 crop;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    vec2 t = vec2(0.5) + (qt_TexCoord0 - vec2(0.5)) * crop;
    vec4 c = texture(source, t);
    vec2 p = qt_TexCoord0 * size;
    float r = max(min(radius, min(size.x, size.y) * 0.5), 0.0);
    // Distance outside the rounded left edge: from the nearest left corner's
    // circle where p lies beside it, else from the straight left edge.
    vec2 centre = vec2(r, clamp(p.y, r, size.y - r));
    float d = p.x < r ? length(p - centre) - r : -p.x;
    float inside = clamp(0.5 - d, 0.0, 1.0);
    fragColor = c * inside * qt_Opacity;
}
