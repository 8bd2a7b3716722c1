<?xml version="1.0" encoding="UTF-8"?>
<!-- The array list for controllers of the older interface levels. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="arrman.xsl"/>
</xsl:stylesheet>
