<?xml version="1.0" encoding="UTF-8"?>
<!-- The array list on a driver with enclosure support: the same page. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="arrman.xsl"/>
</xsl:stylesheet>
