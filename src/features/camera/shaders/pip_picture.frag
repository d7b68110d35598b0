#version 440
// The camera box's picture: optionally in grey (every channel gets the
// Rec. 709 luma), darkened by a black veil, with its corners rounded.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float grey;
    float veil;
    float radius;
    vec2 size;
};
layout(binding = 1) uniform sampler2D source;

void main() {
    vec4 c = texture(source, qt_TexCoord0);
    float luma = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
    vec3 rgb = mix(c.rgb, vec3(luma), grey) * (1.0 - veil);
    vec2 p = qt_TexCoord0 * size;
    vec2 q = abs(p - size * 0.5) - (size * 0.5 - vec2(radius));
    float d = length(max(q, 0.0)) - radius;
    float inside = clamp(0.5 - d, 0.0, 1.0);
    fragColor = vec4(rgb, c.a) * inside * qt_Opacity;
}
