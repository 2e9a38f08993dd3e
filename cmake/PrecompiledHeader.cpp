// The source of the object libraries that only make a precompiled header.
