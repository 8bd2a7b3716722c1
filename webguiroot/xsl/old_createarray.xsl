<?xml version="1.0" encoding="UTF-8"?>
<!-- The create-array form for controllers of the older interface levels:
     the block size travels in "cache", and there is no block-size, sector
     size or cache-policy field. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="createarray.xsl"/>
  <xsl:variable name="old-form" select="true()"/>
</xsl:stylesheet>
