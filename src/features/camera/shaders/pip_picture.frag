#version 440
// The camera box's picture in one pass: the source placed at `picture` (in
// the box's pixels; where it does not reach, black), optionally mirrored
// left to right about its centre, optionally in grey (every channel
// gets the Rec. 709 luma), darkened by a black veil, with the box's corners
// rounded.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float grey;
    float veil;
    float radius;
    float mirrored;
    vec2 size;
    vec4 picture;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    vec2 p = qt_TexCoord0 * size;
    vec2 t = (p - picture.xy) / max(picture.zw, vec2(1.0));
    t.x = mix(t.x, 1.0 - t.x, mirrored);
    vec4 c = texture(source, t);
    vec2 within = step(vec2(0.0), t) * step(t, vec2(1.0));
    c *= within.x * within.y;
    float luma = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
    vec3 rgb = mix(c.rgb, vec3(luma), grey) * (1.0 - veil);
    vec2 q = abs(p - size * 0.5) - (size * 0.5 - vec2(radius));
    float d = length(max(q, 0.0)) - radius;
    float inside = clamp(0.5 - d, 0.0, 1.0);
    fragColor = vec4(rgb, 1.0) * inside * qt_Opacity;
}
