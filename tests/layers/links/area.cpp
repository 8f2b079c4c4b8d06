// A source for the areas of the configure-time checks; never compiled.
