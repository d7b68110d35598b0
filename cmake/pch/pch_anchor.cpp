// The unit that the shared precompiled header is made for; it holds nothing.
